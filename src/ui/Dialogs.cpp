/*
 * Opens small windows that return to the caller at once and delete themselves when closed, so a
 * returned pointer is valid only until then.
 */
#include "ui/Dialogs.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace qiv::ui {

QWidget* ShowNotice(const QString& title, const QString& text, QSize size) {
  auto* notice = new QWidget(nullptr, Qt::Dialog);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  // Keeps a closing notice out of Qt's decision to quit the application after its last window.
  notice->setAttribute(Qt::WA_QuitOnClose, false);
  notice->setObjectName("notice");
  notice->setWindowTitle(title);
  auto* layout = new QVBoxLayout(notice);
  auto* label = new QLabel(text, notice);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  notice->resize(size);
  // Without a primary screen the notice is still shown, at the position the window system chooses.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size);
    frame.moveCenter(screen->availableGeometry().center());
    notice->move(frame.topLeft());
  }
  notice->show();
  // With the notice as context the timer call is dropped if the user closes and thereby deletes it
  // earlier.
  QTimer::singleShot(kNoticeMilliseconds, notice, &QWidget::close);
  return notice;
}

QWidget* ShowErrorDialog(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::Ok, parent);
  box->setObjectName("errorDialog");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

}  // namespace qiv::ui
