// ListWindow: what the attendee list and the card assignment window share —
// a top-level window of 1920 x 800 (x BigPara) holding header labels, buttons
// and a table at absolute positions. The table is a model/view table whose
// own headers are hidden (the header labels above it name the columns).
#pragma once

#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <utility>

namespace qiv::ui {

class ListWindow : public QWidget {
 public:
  ListWindow(const QString& title, double scale);

  QTableView* Table() const { return table_; }

 protected:
  // Header labels 140 x 50 at (x, 50), black, text size 24 x BigPara.
  void AddHeaders(std::initializer_list<std::pair<const char*, int>> textAndX);
  QPushButton* AddButton(const char* name, const QString& text, int x, int y, std::function<void()> onClick);
  // The table at (50, 100), 1000 x 700, with these column widths (the last
  // one narrower where they would not fit beside the scroll bar); onSelect
  // receives every cell the operator selects. Cell texts are centred, as the
  // header labels above them are.
  void SetUpTable(QAbstractItemModel* model, std::initializer_list<int> columnWidths,
                  std::function<void(int row, int column)> onSelect);

  const double scale_;

 private:
  QTableView* table_;
};

}  // namespace qiv::ui
