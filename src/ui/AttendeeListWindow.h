// AttendeeListWindow ("参会人员"): the roster of the current agenda with
// check-in and check-out times and state, and the manual check-in ("补报")
// and check-out ("销报") of the selected attendee. The table is a copy of the
// roster taken at each Refresh.
#pragma once

#include <functional>
#include <string>

#include "core/OperatorActions.h"
#include "ui/AttendeeTableModel.h"
#include "ui/ListWindow.h"
#include "ui/RemoteCalls.h"

namespace qiv::ui {

class AttendeeListWindow : public ListWindow {
 public:
  static constexpr const char* kTitle = "参会人员";
  // showError: the error dialog of the list and card windows.
  // calls: where the requests run, off the UI thread.
  AttendeeListWindow(double scale, core::OperatorActions& actions, RemoteCalls& calls,
                     std::function<void(const std::string&)> showError);

  // Copies the roster again (after a manual operation, an agenda load, a check-in).
  void Refresh();

 private:
  // "补报" / "销报" on the row selected when the button was pressed.
  void Run(QWidget* button, std::string (core::OperatorActions::*operation)(core::OperatorActions::Cell));

  core::OperatorActions& actions_;
  RemoteCalls& calls_;
  std::function<void(const std::string&)> showError_;
  AttendeeTableModel model_;
};

}  // namespace qiv::ui
