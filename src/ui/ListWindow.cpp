#include "ui/ListWindow.h"

#include <QHeaderView>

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
    MakeText(this, name.constData(), text, ScaledPixels(24, scale_), {140, 50, x, 50}, scale_);
  }
}

void ListWindow::AddButton(const char* name, const QString& text, int x, int y, std::function<void()> onClick) {
  MakeButton(this, name, text, {200, 50, x, y}, scale_, std::move(onClick));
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
  int column = 0;
  for (int width : columnWidths) table_->setColumnWidth(column++, static_cast<int>(std::lround(width * scale_)));
  Place(table_, {1000, 700, 50, 100}, scale_);
  table_->raise();  // drawn last, as the window lists it
  connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, table_,
          [onSelect = std::move(onSelect)](const QModelIndex& current) {
            if (current.isValid() && onSelect) onSelect(current.row(), current.column());
          });
}

}  // namespace qiv::ui
