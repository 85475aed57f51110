// logFileWriter: appends log lines to one file per day, "<root>/<yyyyMMdd>/<app>-<yyyyMMdd>.log",
// switching at the first line of a new day. Not thread-safe: the log calls it under its lock.
#pragma once

#include <string>

#include "common/Time.h"

namespace qiv {

class LogFileWriter {
 public:
  // Creates the day's directory and opens its file; on failure error() tells why.
  LogFileWriter(std::string logPath, std::string appName, std::string encoding, const Clock& clock);
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Appends one line; returns an empty text or the error.
  std::string Write(std::string_view data);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  const std::string& fileDate() const { return fileDate_; }
  static std::string PathFor(const std::string& logPath, const std::string& appName, const std::string& day);

 private:
  std::string OpenDay(const std::string& day);

  int fd_ = -1;
  std::string logPath_;
  std::string fileDate_;
  std::string appName_;
  std::string encoding_;
  const Clock& clock_;
  std::string error_;
};

}  // namespace qiv
