/*
 * Turns a StatusLine into one row of rich text and keeps that row in a full-width strip of its
 * parent window. Show replaces the text, SetScale the font size and the strip's place; both end in
 * Fit, which recomputes the geometry and raises the label.
 */
#include "ui/StatusLineLabel.h"

#include <QStringList>

#include "ui/Widgets.h"

namespace qiv::ui {
namespace {

QString StateWord(const std::string& state) {
  if (state == "up") return QStringLiteral("通");
  if (state == "down") return QStringLiteral("断");
  if (state == "open") return QStringLiteral("开");
  if (state == "closed") return QStringLiteral("关");
  if (state == "fault") return QStringLiteral("故障");
  if (state == "ok") return QStringLiteral("正常");
  if (state == "degraded") return QStringLiteral("降级");
  // A state not listed above is shown as it came, so it stays visible, if untranslated.
  return ToQString(state);
}

}  // namespace

QString StatusLineText(const StatusLine& line) {
  QStringList parts;
  const auto add = [&](const char* label, const std::string& state) {
    if (state != "unused") parts << QStringLiteral("%1 %2").arg(QString::fromUtf8(label), StateWord(state));
  };
  add("会议服务器", line.conferenceServer);
  add("主门", line.serverGate);
  add("数据库", line.database);
  add("门", line.door);
  parts << QStringLiteral("待送报到 %1").arg(line.pending);
  const QString status = StateWord(line.status);
  parts << (line.status == "ok" ? status : QStringLiteral("<span style=\"color:#c62828\">%1</span>").arg(status));
  return parts.join(QStringLiteral("　·　"));
}

StatusLineLabel::StatusLineLabel(QWidget* window, double scale) : QLabel(window), scale_(scale) {
  setObjectName("statusLine");
  setTextFormat(Qt::RichText);
  setAlignment(Qt::AlignCenter);
  setStyleSheet("color: black;");
  // The label lies above the layouts, so clicks must pass through to what is beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  SetScale(scale);
}

void StatusLineLabel::SetScale(double scale) {
  scale_ = scale;
  QFont f = font();
  f.setPixelSize(ScaledPixels(18, scale));
  setFont(f);
  Fit();
}

void StatusLineLabel::Show(const StatusLine& line) {
  setText(StatusLineText(line));
  Fit();
}

void StatusLineLabel::Fit() {
  // Box lists w, h, x, y. At scale 0.5 the strip starts at y 526 and is 13 high; its width is
  // taken from the parent instead.
  const QRect strip = ScaledRect({1920, kDesignHeight, 0, kDesignTop}, scale_);
  setGeometry(0, strip.y(), parentWidget()->width(), strip.height());
  raise();
}

}  // namespace qiv::ui
