/*
 * Supplies text, alignment and font for the cells of the card table, looking up the row and then
 * the column's field on each request.
 */
#include "ui/CardTableModel.h"

#include <QFont>

namespace qiv::ui {
namespace {

constexpr int kNameColumn = 1;

// Returns a reference, so an unknown column needs the static empty string, which outlives the
// call. The case order must match the headers set in CardWindow.
const std::string& Cell(const CardTableRow& row, int column) {
  static const std::string none;
  switch (column) {
    case 0: return row.St_Num;
    case 1: return row.St_Name;
    case 2: return row.Ca_Name;
    case 3: return row.Gr_Name;
    case 4: return row.St_ViceCardNum;
    case 5: return row.St_ViceCardNumA;
    case 6: return row.St_ViceCardNumB;
    default: return none;
  }
}

}  // namespace

QVariant CardTableModel::data(const QModelIndex& index, int role) const {
  const CardTableRow* row = RowOf(index);
  if (row == nullptr) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(Cell(*row, index.column()));
  if (role == Qt::TextAlignmentRole) return kCellAlignment;
  if (role == Qt::FontRole && index.column() == kNameColumn) {
    QFont bold;
    bold.setBold(true);
    return bold;
  }
  return {};
}

}  // namespace qiv::ui
