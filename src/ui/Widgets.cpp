/*
 * Places widgets by multiplying design-grid boxes by a scale and rounding, and builds labels,
 * pictures and buttons on top of that. CenteredText remembers its box and adapts to each new text
 * or font: FitSize picks the pixel size, then Fit sizes the label around the box's centre.
 */
#include "ui/Widgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPixmap>

#include <cmath>

namespace qiv::ui {
namespace {
int Round(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

QRect ScaledRect(Box box, double scale) {
  // Position and size are rounded separately, so neighbouring boxes may overlap or part by a pixel
  // at fractional scales.
  return {Round(box.x * scale), Round(box.y * scale), Round(box.w * scale), Round(box.h * scale)};
}

void Place(QWidget* widget, Box box, double scale) { widget->setGeometry(ScaledRect(box, scale)); }

int ScaledPixels(double size, double scale) { return std::max(1, Round(size * scale)); }

int TextPixels(double size, double scale) { return std::max(kMinTextPixels, Round(size * scale)); }

QSize ScaledSize(QSize size, double scale) {
  return {ScaledPixels(size.width(), scale), ScaledPixels(size.height(), scale)};
}

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

CenteredText::CenteredText(QWidget* parent, QRect box) : QLabel(parent), box_(box) {
  setAlignment(Qt::AlignCenter);
  setStyleSheet("color: black;");
  Fit();
}

void CenteredText::SetText(const QString& text) {
  setText(text);
  FitSize();
  Fit();
}

void CenteredText::ShrinkToWidth(int width) {
  widthLimit_ = width;
  // The size in force now becomes the full size, so set the font first. A font sized in points
  // reports -1 here, and FitSize then leaves it alone.
  fullPixelSize_ = font().pixelSize();
  FitSize();
  Fit();
}

void CenteredText::FitSize() {
  if (widthLimit_ <= 0 || fullPixelSize_ <= 0) return;
  QFont full = font();
  full.setPixelSize(fullPixelSize_);
  // Measured at the full size, not the current one, so that a shorter text grows back. With full
  // size 40 and limit 300, a text 400 wide gets 40 * 300 / 400 = 30; one 1600 wide would get 7 and
  // is held at 12.
  const int wide = QFontMetrics(full).horizontalAdvance(text());
  const int size = wide <= widthLimit_ ? fullPixelSize_
                                       : std::max(kMinTextPixels, fullPixelSize_ * widthLimit_ / wide);
  if (size == font().pixelSize()) return;
  full.setPixelSize(size);
  setFont(full);  // FontChange fits the box again
}

void CenteredText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // Covers fonts set from outside, as StyleText does without knowing of the box.
  if (event->type() == QEvent::FontChange) Fit();
}

void CenteredText::Fit() {
  const QSize need = fontMetrics().size(Qt::TextSingleLine, text()).expandedTo(box_.size());
  if (need == box_.size()) return setGeometry(box_);
  QRect grown(QPoint(), need);
  grown.moveCenter(box_.center());
  setGeometry(grown);
}

void StyleText(QLabel* label, const char* name, int pixelSize, bool bold) {
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("color: black;");
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
}

CenteredText* MakeText(QWidget* parent, const char* name, const QString& text, int pixelSize, Box box, double scale,
                       bool bold) {
  auto* label = new CenteredText(parent, ScaledRect(box, scale));
  StyleText(label, name, pixelSize, bold);
  label->SetText(text);
  return label;
}

QLabel* MakeImage(QWidget* parent, const char* name, const std::filesystem::path& file, Box box, double scale) {
  auto* image = new QLabel(parent);
  image->setObjectName(name);
  image->setScaledContents(true);
  if (!file.empty()) image->setPixmap(QPixmap(QString::fromStdString(file.string())));
  Place(image, box, scale);
  return image;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, Box box, double scale,
                        std::function<void()> onClick) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  Place(button, box, scale);
  // The button is also the connection's context, so the callback goes with it; an empty onClick
  // leaves the button without effect.
  QObject::connect(button, &QPushButton::clicked, button, [onClick = std::move(onClick)] {
    if (onClick) onClick();
  });
  return button;
}

}  // namespace qiv::ui
