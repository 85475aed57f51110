#include "ui/ClockLabel.h"

#include <QTimer>

namespace qiv::ui {

QString ClockText(const QDateTime& t) { return t.toString(QStringLiteral("yyyy年MM月dd日 HH:mm:ss")); }

ClockLabel::ClockLabel(QWidget* parent) : QLabel(QString::fromUtf8(kInitialText), parent) {
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { setText(ClockText(QDateTime::currentDateTime())); });
  timer->start(1000);
  QTimer::singleShot(0, this, [this] { setText(ClockText(QDateTime::currentDateTime())); });
}

}  // namespace qiv::ui
