#include "ui/ListWindow.h"

#include <QHeaderView>
#include <QStyle>

#include <cmath>

#include "ui/Widgets.h"

namespace qiv::ui {

ListWindow::ListWindow(const QString& title, double scale) : scale_(scale), table_(new QTableView(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_QuitOnClose, false);  // the main window alone ends the window loop
  setWindowTitle(title);
  setContentsMargins(0, 0, 0, 0);
  resize(static_cast<int>(std::lround(1920 * scale)), static_cast<int>(std::lround(800 * scale)));
}

void ListWindow::AddHeaders(std::initializer_list<std::pair<const char*, int>> textAndX) {
  int i = 0;
  for (const auto& [text, x] : textAndX) {
    const QByteArray name = "header" + QByteArray::number(i++);
    MakeText(this, name.constData(), text, TextPixels(24, scale_), {140, 50, x, 50}, scale_);
  }
}

QPushButton* ListWindow::AddButton(const char* name, const QString& text, int x, int y,
                                   std::function<void()> onClick) {
  return MakeButton(this, name, text, {200, 50, x, y}, scale_, std::move(onClick));
}

void ListWindow::SetUpTable(QAbstractItemModel* model, std::initializer_list<int> columnWidths,
                            std::function<void(int row, int column)> onSelect) {
  table_->setObjectName("table");
  table_->setModel(model);
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Place(table_, {1000, 700, 50, 100}, scale_);
  // The columns stay inside the table next to its vertical scroll bar: the
  // last one gives up what the others leave too little of (no horizontal
  // scroll bar for a few pixels).
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int inside = table_->width() - 2 * table_->frameWidth() - table_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  int column = 0, used = 0;
  for (int width : columnWidths) {
    const int scaled = static_cast<int>(std::lround(width * scale_));
    const bool last = column + 1 == static_cast<int>(columnWidths.size());
    table_->setColumnWidth(column++, last ? std::max(1, std::min(scaled, inside - used)) : scaled);
    used += scaled;
  }
  table_->raise();  // drawn last, as the window lists it
  connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, table_,
          [onSelect = std::move(onSelect)](const QModelIndex& current) {
            if (current.isValid() && onSelect) onSelect(current.row(), current.column());
          });
}

}  // namespace qiv::ui
