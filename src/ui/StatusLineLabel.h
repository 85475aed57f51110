// StatusLineLabel: the main window's status line — link states, the door and
// the check-ins not yet delivered — in a strip along the window's bottom
// edge below every layout's objects (design grid y 1052 to 1078), so that it
// shows over whichever layout is current. UI thread only.
#pragma once

#include <QLabel>

#include "common/StationView.h"

namespace qiv::ui {

// The line's text: each link in use and the door with its state, the
// pending count and the overall state, the latter in red unless "ok".
QString StatusLineText(const StatusLine& line);

class StatusLineLabel : public QLabel {
 public:
  static constexpr int kDesignTop = 1052, kDesignHeight = 26;
  // scale: the current layout's (BigPara times the interface zoom; the
  // server layout's is the zoom alone).
  StatusLineLabel(QWidget* window, double scale);
  void Show(const StatusLine& line);
  void SetScale(double scale);
  // Follows the window's width; keeps the line on top of the layouts.
  void Fit();

 private:
  double scale_;
};

}  // namespace qiv::ui
