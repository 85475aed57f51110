#include "ui/Widgets.h"

#include <QPixmap>

#include <cmath>

namespace qiv::ui {

void Place(QWidget* widget, Box box, double scale) {
  const auto s = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
  widget->setGeometry(s(box.x), s(box.y), s(box.w), s(box.h));
}

int ScaledPixels(double size, double scale) { return std::max(1, static_cast<int>(std::lround(size * scale))); }

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

QLabel* MakeText(QWidget* parent, const char* name, const QString& text, int pixelSize, Box box, double scale,
                 bool bold) {
  auto* label = new QLabel(text, parent);
  StyleText(label, name, pixelSize, box, scale, bold);
  return label;
}

void StyleText(QLabel* label, const char* name, int pixelSize, Box box, double scale, bool bold) {
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("color: black;");
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  Place(label, box, scale);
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
  QObject::connect(button, &QPushButton::clicked, button, [onClick = std::move(onClick)] {
    if (onClick) onClick();
  });
  return button;
}

}  // namespace qiv::ui
