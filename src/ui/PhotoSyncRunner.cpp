/*
 * Start opens the dialog and launches the worker, which touches the dialog only through closures
 * posted to the UI thread. The cancel button sets an atomic flag that the worker polls through its
 * observer. The last closure posted is Finish, which ends the run.
 */
#include "ui/PhotoSyncRunner.h"

#include "common/Guard.h"

namespace qiv::ui {

PhotoSyncRunner::PhotoSyncRunner(std::filesystem::path workDir) : workDir_(std::move(workDir)) {}

PhotoSyncRunner::~PhotoSyncRunner() {
  // The flag comes first, so that the join waits only until the worker notices it.
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  delete dialog_;
}

bool PhotoSyncRunner::Start(QWidget* parent, std::function<void(const core::PhotoSyncResult&)> onDone) {
  if (Running()) return false;
  cancel_ = false;
  onDone_ = std::move(onDone);
  dialog_ = new QProgressDialog(QStringLiteral("正在同步照片..."), QStringLiteral("取消"), 0, 0, parent);
  dialog_->setObjectName("photoSyncProgress");
  dialog_->setWindowTitle(QStringLiteral("同步照片"));
  dialog_->setWindowModality(Qt::WindowModal);
  // Otherwise the dialog would hide itself on reaching its maximum, before Finish has run.
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  dialog_->setMinimumDuration(0);
  connect(dialog_, &QProgressDialog::canceled, this, [this] { cancel_ = true; });
  dialog_->show();

  DownloadObserver observer;
  observer.cancelled = [this] { return cancel_.load(); };
  observer.progress = [this](size_t done, size_t total) {
    Post([this, done, total] {
      if (!dialog_) return;
      dialog_->setMaximum(static_cast<int>(total));
      dialog_->setValue(static_cast<int>(done));
      dialog_->setLabelText(QStringLiteral("已同步 %1 / %2 个文件").arg(done).arg(total));
    });
  };
  worker_ = std::thread([this, observer] {
    const core::PhotoSyncResult result =
        GuardOr("MergePersonImage", core::PhotoSyncResult{core::PhotoSyncResult::Outcome::Failed, "照片同步失败"},
                [&] { return core::MergePersonImage(workDir_, observer); });
    Post([this, result] { Finish(result); });
  });
  return true;
}

void PhotoSyncRunner::Finish(const core::PhotoSyncResult& result) {
  // Joining also makes Running() false, so onDone_ may already start another run.
  worker_.join();  // it has posted its last word
  if (dialog_) dialog_->deleteLater();
  if (onDone_) onDone_(result);
}

}  // namespace qiv::ui
