/*
 * Logs in to the FTP server first, which yields the directory to log and a specific failure text,
 * then downloads the remote folder. Login and download errors both leave through Failed; a cancel
 * carries no text.
 */
#include "core/PhotoSync.h"

#include <fmt/format.h>

#include "common/Config.h"
#include "common/Log.h"
#include "common/Out.h"

namespace qiv::core {
namespace {

PhotoSyncResult Failed(std::string text) {
  QLOG_ERROR(text);
  return {PhotoSyncResult::Outcome::Failed, std::move(text)};
}

const char* LoginFailureText(FtpLoginResult::Failure failure) {
  switch (failure) {
    case FtpLoginResult::Failure::Login:
      return "登录失败: ";
    case FtpLoginResult::Failure::CurrentDir:
      return "获取当前目录失败: ";
    default:
      return "连接到 FTP 服务器失败: ";
  }
}

}  // namespace

PhotoSyncResult MergePersonImage(const std::filesystem::path& workDir, const DownloadObserver& observer) {
  const CheckInDoorConfig door = LoadConfig(workDir).CheckInDoor;
  const FtpConnection connection{door.FtpServerIP, door.FtpServerPort, door.FtpUsername, door.FTPtpPassword};

  const FtpLoginResult login = FtpLogin(connection);
  if (!login.error.empty()) return Failed(LoginFailureText(login.failed) + login.error);
  QLOG_INFO("当前工作目录: ", login.currentDir);

  // An absolute FtplocalDir replaces workDir in this path join.
  const std::string err = DownloadDir(connection, door.FtpPath, workDir / door.FtplocalDir, observer);
  // Tested before the general error check, which would otherwise report the operator's cancel as a
  // failure.
  if (err == kDownloadCancelled) return {PhotoSyncResult::Outcome::Cancelled, {}};
  if (!err.empty()) return Failed("下载文件夹失败: " + err);
  Out(fmt::format("文件夹下载完成，保存路径: {}\n", door.FtplocalDir));
  return {};
}

}  // namespace qiv::core
