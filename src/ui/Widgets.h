// Small builders for the gate windows: every object sits at an absolute
// position of the 1920 x 1080 design grid, multiplied by the window's scale
// (BigPara times the interface zoom, or the zoom alone where the object is not
// scaled by BigPara).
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

QRect ScaledRect(Box box, double scale);
void Place(QWidget* widget, Box box, double scale);

// A black text centred on its box that, like a text drawn on a canvas, is not
// cut at the box's edges: a text larger than its box widens (or heightens)
// the label around the box's centre.
class CenteredText : public QLabel {
 public:
  CenteredText(QWidget* parent, QRect box);
  void SetText(const QString& text);
  // Where the design grid puts it (the label may be larger, never smaller).
  QRect Box() const { return box_; }
  // A text wider than `width` is drawn smaller (down to the readable
  // minimum) instead of running off the window; a shorter one gets the size
  // the label was made with back.
  void ShrinkToWidth(int width);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  void FitSize();
  QRect box_;
  int widthLimit_ = 0, fullPixelSize_ = 0;
};

// Text object name, text size (pixels) and weight.
void StyleText(QLabel* label, const char* name, int pixelSize, bool bold = false);
CenteredText* MakeText(QWidget* parent, const char* name, const QString& text, int pixelSize, Box box, double scale,
                       bool bold = false);
// A picture stretched to its box; an empty or unreadable file shows nothing.
QLabel* MakeImage(QWidget* parent, const char* name, const std::filesystem::path& file, Box box, double scale);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, Box box, double scale,
                        std::function<void()> onClick);

// A size times a scale, never below one pixel.
int ScaledPixels(double size, double scale);
// A text size times a scale, never below what can be read at a gate.
inline constexpr int kMinTextPixels = 12;
int TextPixels(double size, double scale);
QSize ScaledSize(QSize size, double scale);

QString ToQString(const std::string& text);

}  // namespace qiv::ui
