/*
 * Appends each line to the file of the current day, opening the next file when the date changes.
 * The constructor opens the first file, and Write compares the clock's local date with the date
 * last opened before it writes. The writer keeps at most one descriptor open.
 */
#include "common/LogFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/Fd.h"

namespace qiv {

LogFileWriter::LogFileWriter(std::string logPath, std::string appName, std::string encoding, const Clock& clock)
    : logPath_(std::move(logPath)), appName_(std::move(appName)), encoding_(std::move(encoding)), clock_(clock) {
  const std::string day = clock_.Now().Local().CompactDateText();
  error_ = OpenDay(day);
  if (error_.empty()) fileDate_ = day;
}

LogFileWriter::~LogFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::string LogFileWriter::PathFor(const std::string& logPath, const std::string& appName, const std::string& day) {
  return fmt::format("{}/{}/{}-{}.log", logPath, day, appName, day);
}

std::string LogFileWriter::OpenDay(const std::string& day) {
  std::error_code ec;
  const std::string dir = logPath_ + "/" + day;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "mkdir " + dir + ": " + ec.message();
  const std::string path = PathFor(logPath_, appName_, day);
  // O_SYNC makes each write wait until the data has reached storage; 0600 lets only the owner read
  // a newly created file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_SYNC | O_CLOEXEC, 0600);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  fd_ = fd;
  return {};
}

std::string LogFileWriter::Write(std::string_view data) {
  const std::string today = clock_.Now().Local().CompactDateText();
  if (today != fileDate_) {
    // A failed switch keeps the old date, so the next line tries the new day again.
    if (fd_ >= 0) ::close(fd_);
    // Cleared before the reopen so that a failed OpenDay does not leave a closed descriptor for
    // the destructor or a later Write.
    fd_ = -1;
    if (std::string err = OpenDay(today); !err.empty()) return err;
    fileDate_ = today;
  }
  if (fd_ < 0) return "file not opened";
  return WriteAll(fd_, data);
}

}  // namespace qiv
