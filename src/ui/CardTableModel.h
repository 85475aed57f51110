// CardTableModel: the card assignment table, one row per staff record and
// seven columns (the name in bold), filled from what the core shows.
#pragma once

#include "common/StationView.h"
#include "ui/RowTableModel.h"

namespace qiv::ui {

class CardTableModel : public RowTableModel<CardTableRow> {
 public:
  static constexpr int kColumns = 7;
  explicit CardTableModel(QObject* parent = nullptr) : RowTableModel(kColumns, parent) {}
  QVariant data(const QModelIndex& index, int role) const override;
};

}  // namespace qiv::ui
