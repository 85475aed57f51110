// PhotoSync: the attendee photos fetched from the FTP server into the local
// photo folder (`MergePersonImage`). The FTP settings are read from
// Config.ini at each run. A failure is logged at error level and returned to
// the caller, which tells the operator; the station keeps running.
//
// Runs on the caller's thread (the windows run it on a worker of their own
// so the window stays responsive) and touches no station state.
#pragma once

#include <filesystem>
#include <string>

#include "common/Ftp.h"

namespace qiv::core {

struct PhotoSyncResult {
  enum class Outcome { Done, Failed, Cancelled };
  Outcome outcome = Outcome::Done;
  std::string error;  // Failed: the logged text, e.g. "登录失败: ..."
};

// workDir: the station's working directory; a relative FtplocalDir is taken below it.
PhotoSyncResult MergePersonImage(const std::filesystem::path& workDir, const DownloadObserver& observer = {});

}  // namespace qiv::core
