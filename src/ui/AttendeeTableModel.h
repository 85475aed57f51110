// AttendeeTableModel: the attendee list's table, one row per roster entry and
// five columns. It formats only the cells that are painted, so a roster of
// thousands opens fast.
#pragma once

#include "core/OperatorActions.h"
#include "ui/RowTableModel.h"

namespace qiv::ui {

class AttendeeTableModel : public RowTableModel<core::AttendeeRow> {
 public:
  explicit AttendeeTableModel(QObject* parent = nullptr) : RowTableModel(core::kAttendeeColumns, parent) {}
  QVariant data(const QModelIndex& index, int role) const override;
};

}  // namespace qiv::ui
