// The small windows of the gate: notices that close themselves after two
// seconds ("提示", "警告") and the error dialog.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace qiv::ui {

inline constexpr int kNoticeMilliseconds = 2000;

// A window with one centred label, centred on the screen, closed after two seconds.
QWidget* ShowNotice(const QString& title, const QString& text, QSize size);

// The error dialog over parent (the main window when parent is none); it does
// not block the caller.
QWidget* ShowErrorDialog(QWidget* parent, const QString& text);

}  // namespace qiv::ui
