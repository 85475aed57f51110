/*
 * Keeps one layout in a stacked layout and the status line as a separate child, rescaled at each
 * switch and refitted at each resize. Closing goes through closeEvent, where closingByStation_
 * decides whether the exit sequence runs first.
 */
#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "common/Out.h"

namespace qiv::ui {

MainWindow::MainWindow(double scale, std::function<void()> exitSequence)
    : exitSequence_(std::move(exitSequence)), stack_(new QStackedLayout(this)), status_(new StatusLineLabel(this, scale)) {
  setWindowTitle(kTitle);
  setObjectName("mainWindow");
  stack_->setContentsMargins(0, 0, 0, 0);
  const QSize size(static_cast<int>(std::lround(1920 * scale)), static_cast<int>(std::lround(1080 * scale)));
  resize(size);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size);
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void MainWindow::SetContent(QWidget* layout, double layoutScale) {
  if (content_ != nullptr) {
    stack_->removeWidget(content_);
    content_->hide();
    // Deletion waits for the event loop, so a switch made from within one of the old layout's own
    // handlers does not destroy it midway.
    content_->deleteLater();
  }
  content_ = layout;
  stack_->addWidget(layout);
  stack_->setCurrentWidget(layout);
  status_->SetScale(layoutScale);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  status_->Fit();
}

void MainWindow::CloseByStation() {
  // Must be set before close(), which delivers closeEvent before it returns.
  closingByStation_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closingByStation_) {
    OutLine("正在执行自定义操作...");
    if (exitSequence_) exitSequence_();
  }
  event->accept();
}

}  // namespace qiv::ui
