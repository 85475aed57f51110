/*
 * Formats the local time and refreshes the label through a repeating one-second timer.
 */
#include "ui/ClockLabel.h"

#include <QTimer>

namespace qiv::ui {

QString ClockText(const QDateTime& t) { return t.toString(QStringLiteral("yyyy年MM月dd日 HH:mm:ss")); }

ClockLabel::ClockLabel(QWidget* parent, QRect box) : CenteredText(parent, box) {
  SetText(QString::fromUtf8(kInitialText));
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { SetText(ClockText(QDateTime::currentDateTime())); });
  timer->start(1000);
  // Fires once the event loop runs, so the real time replaces the initial text without waiting a
  // full second.
  QTimer::singleShot(0, this, [this] { SetText(ClockText(QDateTime::currentDateTime())); });
}

}  // namespace qiv::ui
