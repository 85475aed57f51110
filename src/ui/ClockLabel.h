// ClockLabel: the clock of a gate layout. Shows "2021年11月22日 16:56" until its
// first tick, then the local time every second. Its timer is a child of the
// label, so the clock of a replaced layout stops with it. A time wider than
// the box (a small box with the readable text size) is not cut.
#pragma once

#include <QDateTime>

#include "ui/Widgets.h"

namespace qiv::ui {

// "yyyy年MM月dd日 HH:mm:ss" on the 24-hour clock.
QString ClockText(const QDateTime& t);

class ClockLabel : public CenteredText {
 public:
  static constexpr const char* kInitialText = "2021年11月22日 16:56";
  ClockLabel(QWidget* parent, QRect box);
};

}  // namespace qiv::ui
