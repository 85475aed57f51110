// RowTableModel: a table model over a list of rows copied in by the UI
// thread. New contents keep a view's selection when the row count stays
// (a refresh), and reset the model when it changes (a new roster).
#pragma once

#include <QAbstractTableModel>

#include <vector>

namespace qiv::ui {

template <class Row>
class RowTableModel : public QAbstractTableModel {
 public:
  // Cell texts sit under the centred header labels of the list windows.
  static constexpr int kCellAlignment = Qt::AlignCenter;

  explicit RowTableModel(int columns, QObject* parent = nullptr) : QAbstractTableModel(parent), columns_(columns) {}

  void SetRows(std::vector<Row> rows) {
    if (rows.size() != rows_.size()) {
      beginResetModel();
      rows_ = std::move(rows);
      endResetModel();
      return;
    }
    rows_ = std::move(rows);
    if (!rows_.empty()) emit this->dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }

 protected:
  // The row of a valid index, or none.
  const Row* RowOf(const QModelIndex& index) const {
    return index.isValid() && index.row() < rowCount() ? &rows_[index.row()] : nullptr;
  }

 private:
  const int columns_;
  std::vector<Row> rows_;
};

}  // namespace qiv::ui
