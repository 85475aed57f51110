// PhotoSyncRunner: runs the photo synchronisation on a worker thread behind a
// progress dialog (files done of total, cancel), so the window stays
// responsive. One run at a time; the result is handed back on the UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/PhotoSync.h"
#include "ui/UiQueue.h"

namespace qiv::ui {

class PhotoSyncRunner : public UiQueue {
 public:
  explicit PhotoSyncRunner(std::filesystem::path workDir);
  ~PhotoSyncRunner() override;  // cancels a run and joins the worker

  // Starts a run with its progress dialog over parent; false while one runs.
  bool Start(QWidget* parent, std::function<void(const core::PhotoSyncResult&)> onDone);
  bool Running() const { return worker_.joinable(); }

 private:
  void Finish(const core::PhotoSyncResult& result);

  const std::filesystem::path workDir_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
  QPointer<QProgressDialog> dialog_;
  std::function<void(const core::PhotoSyncResult&)> onDone_;
};

}  // namespace qiv::ui
