// MainWindow: the gate's main window. Holds exactly one layout at a time and
// intercepts a close request from the window frame: it prints
// "正在执行自定义操作..." and runs the exit sequence before the window closes.
// A close the station asks for itself (CloseByStation) does neither.
#pragma once

#include <QStackedLayout>
#include <QWidget>

#include <functional>

#include "ui/StatusLineLabel.h"

namespace qiv::ui {

class MainWindow : public QWidget {
 public:
  static constexpr const char* kTitle = "岚峤报道门系统";
  static constexpr const char* kOfflineTitle = "岚峤报道门系统 - 离线：会议服务器无法连接，报到记录暂存本机";
  // scale: BigPara (the window is 1920 x 1080 times it); exitSequence: ends the browser and the station.
  MainWindow(double scale, std::function<void()> exitSequence);

  // Replaces the layout shown; the previous one is deleted (its clock stops
  // with it). layoutScale: the layout's own scale, which the status line follows.
  void SetContent(QWidget* layout, double layoutScale);
  QWidget* Content() const { return content_; }
  // The status line along the bottom edge, shown over every layout.
  StatusLineLabel* Status() const { return status_; }
  void CloseByStation();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> exitSequence_;
  QStackedLayout* stack_;
  QWidget* content_ = nullptr;
  StatusLineLabel* status_;
  bool closingByStation_ = false;
};

}  // namespace qiv::ui
