// CardWindow ("参会人员卡号设置"): the staff list read from the conference
// server, and the issuing of cards: while issuing is on, each card read at the
// door is written into the selected person's card number and the selection
// moves on. The core keeps the list, the selection and the issuing flag; the
// window shows what the core reports (ShowTable) and forwards the buttons.
#pragma once

#include <vector>

#include "common/StationView.h"
#include "core/OperatorActions.h"
#include "ui/CardTableModel.h"
#include "ui/ListWindow.h"

namespace qiv::ui {

class CardWindow : public ListWindow {
 public:
  static constexpr const char* kTitle = "参会人员卡号设置";
  CardWindow(double scale, core::OperatorActions& actions);

  // The rows, the selected cell, scrolled into view.
  void ShowTable(std::vector<CardTableRow> rows, int64_t selectedRow, int64_t selectedColumn);

 private:
  core::OperatorActions& actions_;
  CardTableModel model_;
  bool showing_ = false;  // a selection made by ShowTable is not sent back to the core
};

}  // namespace qiv::ui
