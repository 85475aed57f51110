/*
 * Shows the roster in a table and runs a manual check-in or check-out for the selected cell. A
 * selection in the table is written to actions_.CurrentAPID, which lives outside the window, and
 * Run reads it when a button is pressed. The request goes through calls_, and its outcome either
 * reaches showError_ or reloads the rows.
 */
#include "ui/AttendeeListWindow.h"

#include "common/Guard.h"

namespace qiv::ui {

AttendeeListWindow::AttendeeListWindow(double scale, core::OperatorActions& actions, RemoteCalls& calls,
                                       std::function<void(const std::string&)> showError)
    : ListWindow(kTitle, scale), actions_(actions), calls_(calls), showError_(std::move(showError)) {
  Guard("APDefaultLayout", [&] {
    AddHeaders({{"编号", 50}, {"姓名", 190}, {"签到时间", 350}, {"签退时间", 540}, {"状态", 680}});
    QPushButton* checkIn = AddButton("checkIn", "补报", 1100, 450, {});
    QPushButton* checkOut = AddButton("checkOut", "销报", 1350, 450, {});
    connect(checkIn, &QPushButton::clicked, this, [this, checkIn] { Run(checkIn, &core::OperatorActions::ManualCheckIn); });
    connect(checkOut, &QPushButton::clicked, this,
            [this, checkOut] { Run(checkOut, &core::OperatorActions::ManualCheckOut); });
    SetUpTable(&model_, {140, 140, 180, 180, 140},
               [this](int row, int column) { actions_.CurrentAPID = {row, column}; });
    Refresh();
    // Restores the selection kept from before the window opened. This must follow Refresh, since
    // an index is valid only for rows the model already holds.
    const QModelIndex selected = model_.index(static_cast<int>(actions_.CurrentAPID.row),
                                              static_cast<int>(actions_.CurrentAPID.column));
    if (selected.isValid()) Table()->setCurrentIndex(selected);
  });
}

void AttendeeListWindow::Refresh() { model_.SetRows(actions_.AttendeeRows()); }

void AttendeeListWindow::Run(QWidget* button,
                             std::string (core::OperatorActions::*operation)(core::OperatorActions::Cell)) {
  // Copied at the press, so selecting another row while the request runs does not redirect it.
  const core::OperatorActions::Cell selected = actions_.CurrentAPID;
  calls_.Run(
      this, button, [this, operation, selected] { return (actions_.*operation)(selected); },
      [list = QPointer<AttendeeListWindow>(this)](const std::string& error) {
        // The window may be closed before the answer arrives; the QPointer is then null and the
        // result is dropped.
        if (!list) return;
        if (!error.empty()) {
          if (list->showError_) list->showError_(error);
          return;
        }
        list->Refresh();
      });
}

}  // namespace qiv::ui
