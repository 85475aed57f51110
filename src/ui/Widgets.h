// Small builders for the gate windows: every object sits at an absolute
// position of the 1920 x 1080 design grid, multiplied by the window's scale
// (BigPara, or 1 where the object is unscaled).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include <filesystem>
#include <functional>

namespace qiv::ui {

// Size and position on the design grid.
struct Box {
  int w, h, x, y;
};

void Place(QWidget* widget, Box box, double scale);

// Makes label a black text centred in its box; pixelSize is the text size.
void StyleText(QLabel* label, const char* name, int pixelSize, Box box, double scale, bool bold = false);
QLabel* MakeText(QWidget* parent, const char* name, const QString& text, int pixelSize, Box box, double scale,
                 bool bold = false);
// A picture stretched to its box; an empty or unreadable file shows nothing.
QLabel* MakeImage(QWidget* parent, const char* name, const std::filesystem::path& file, Box box, double scale);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, Box box, double scale,
                        std::function<void()> onClick);

// Text size scaled by BigPara, never below one pixel.
int ScaledPixels(double size, double scale);

QString ToQString(const std::string& text);

}  // namespace qiv::ui
