#include "ui/AttendeeListWindow.h"

#include "common/Guard.h"

namespace qiv::ui {

AttendeeListWindow::AttendeeListWindow(double scale, core::OperatorActions& actions,
                                       std::function<void(const std::string&)> showError)
    : ListWindow(kTitle, scale), actions_(actions), showError_(std::move(showError)) {
  Guard("APDefaultLayout", [&] {
    AddHeaders({{"编号", 50}, {"姓名", 190}, {"签到时间", 350}, {"签退时间", 540}, {"状态", 680}});
    AddButton("checkIn", "补报", 1100, 450, [this] { Run(&core::OperatorActions::ManualCheckIn); });
    AddButton("checkOut", "销报", 1350, 450, [this] { Run(&core::OperatorActions::ManualCheckOut); });
    SetUpTable(&model_, {140, 140, 180, 180, 140},
               [this](int row, int column) { actions_.CurrentAPID = {row, column}; });
    Refresh();
    const QModelIndex selected = model_.index(static_cast<int>(actions_.CurrentAPID.row),
                                              static_cast<int>(actions_.CurrentAPID.column));
    if (selected.isValid()) Table()->setCurrentIndex(selected);
  });
}

void AttendeeListWindow::Refresh() { model_.SetRows(actions_.AttendeeRows()); }

void AttendeeListWindow::Run(std::string (core::OperatorActions::*operation)()) {
  const std::string error = (actions_.*operation)();
  if (!error.empty()) {
    if (showError_) showError_(error);
    return;
  }
  Refresh();
}

}  // namespace qiv::ui
