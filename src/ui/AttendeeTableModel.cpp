/*
 * Answers the view's requests for single cells, building the text on each call; an index without a
 * row gives an empty QVariant.
 */
#include "ui/AttendeeTableModel.h"

namespace qiv::ui {

QVariant AttendeeTableModel::data(const QModelIndex& index, int role) const {
  const core::AttendeeRow* row = RowOf(index);
  if (row == nullptr) return {};
  if (role == Qt::TextAlignmentRole) return kCellAlignment;
  if (role != Qt::DisplayRole) return {};
  return QString::fromStdString(core::AttendeeCellText(*row, index.column()));
}

}  // namespace qiv::ui
