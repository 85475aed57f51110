/*
 * Builds the card table with its buttons and keeps its selection in step with the core in both
 * directions. A user's selection goes to SelectCard, while ShowTable brings rows and a selection
 * from the core, with showing_ marking that direction.
 */
#include "ui/CardWindow.h"

#include "common/Guard.h"

namespace qiv::ui {

CardWindow::CardWindow(double scale, core::OperatorActions& a) : ListWindow(kTitle, scale), actions_(a) {
  Guard("SCDefaultLayout", [&] {
    AddHeaders(
        {{"编号", 50}, {"姓名", 190}, {"类别", 330}, {"分组", 470}, {"卡号", 610}, {"主卡", 750}, {"备卡", 890}});
    AddButton("startIssuing", "开始发卡", 1100, 250, [&a] { a.StartIssuing(); });
    AddButton("endIssuing", "结束发卡", 1350, 250, [&a] { a.EndIssuing(); });
    AddButton("resetCard", "重置卡号", 1100, 350, [&a] { a.ResetCard(); });
    AddButton("clearCards", "清除卡号", 1350, 350, [&a] { a.ClearCards(); });
    AddButton("moveUp", "选择上移", 1100, 450, [&a] { a.MoveCardUp(); });
    AddButton("moveDown", "选择下移", 1350, 450, [&a] { a.MoveCardDown(); });
    SetUpTable(&model_, {140, 140, 140, 140, 140, 140, 150}, [this](int row, int column) {
      // Without this test a selection set by ShowTable would be reported to the core as if the
      // user had made it.
      if (!showing_) actions_.SelectCard({row, column});
    });
  });
}

void CardWindow::ShowTable(std::vector<CardTableRow> rows, int64_t selectedRow, int64_t selectedColumn) {
  // Raised before the rows are replaced and lowered after the last selection change, because each
  // of these steps can trigger the table's callback.
  showing_ = true;
  model_.SetRows(std::move(rows));
  const QModelIndex selected = model_.index(static_cast<int>(selectedRow), static_cast<int>(selectedColumn));
  if (selected.isValid()) {
    Table()->setCurrentIndex(selected);
    Table()->scrollTo(selected);
  } else {
    // Past the end of the list: no row stays marked as the next to get a card.
    Table()->setCurrentIndex({});
    Table()->clearSelection();
  }
  showing_ = false;
}

}  // namespace qiv::ui
