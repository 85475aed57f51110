/*
 * Stores content behind a text header and checks it again on reading. Writing goes to a sibling
 * ".new" file that is synced and then renamed over the target, with the first error carried along
 * so that later steps are skipped. Reading checks the header fields, the exact file length and
 * finally the checksum, and hands out content only when all three agree.
 */
#include "common/CheckedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/crc.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace qiv {
namespace {

constexpr std::string_view kMagic = "QIVCHECKED1";

uint32_t Crc(std::string_view content) {
  boost::crc_32_type crc;
  crc.process_bytes(content.data(), content.size());
  return crc.checksum();
}

std::string Header(std::string_view content) {
  // For "hello" this gives "QIVCHECKED1 3610a686 5" and a newline. The reader compares the
  // checksum as text, so both sides must keep the eight-digit lowercase form.
  return fmt::format("{} {:08x} {}\n", kMagic, Crc(content), content.size());
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void SyncFolder(const std::filesystem::path& file) {
  const int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

std::string WriteCheckedFile(const std::filesystem::path& file, std::string_view content) {
  const std::filesystem::path tmp = file.string() + ".new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string error = fd < 0 ? SystemError("open") : WriteAll(fd, Header(content));
  if (error.empty()) error = WriteAll(fd, content);
  // The data must reach the disk before the rename, or a power cut could leave the new name on
  // incomplete content.
  if (error.empty() && ::fdatasync(fd) != 0) error = SystemError("sync");
  if (fd >= 0) ::close(fd);
  if (error.empty() && ::rename(tmp.c_str(), file.c_str()) != 0) error = SystemError("rename");
  if (!error.empty()) {
    ::unlink(tmp.c_str());
    return file.string() + ": " + error;
  }
  // The rename lives in the folder's own data, so the folder is synced too; a failure here is not
  // reported.
  SyncFolder(file);
  return {};
}

std::optional<std::string> ReadCheckedFile(const std::filesystem::path& file, std::string* why) {
  const auto refuse = [&](const std::string& reason) -> std::optional<std::string> {
    if (why) *why = file.string() + ": " + reason;
    return std::nullopt;
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return refuse(std::filesystem::exists(file) ? "cannot be read" : "missing");
  std::string header;
  std::getline(in, header);
  std::istringstream fields(header);
  std::string magic, crcText;
  size_t size = 0;
  if (!(fields >> magic >> crcText >> size) || magic != kMagic) return refuse("not a checked file");
  std::error_code ec;
  const uintmax_t total = std::filesystem::file_size(file, ec);
  // The 1 is the newline getline removed: with "hello", 22 + 1 + 5 = 28 bytes. Missing and extra
  // bytes are both refused.
  if (ec || total != header.size() + 1 + size) return refuse("its length does not match");
  std::string content(size, '\0');
  if (!in.read(content.data(), static_cast<std::streamsize>(size))) return refuse("cannot be read");
  if (fmt::format("{:08x}", Crc(content)) != crcText) return refuse("its checksum does not match");
  return content;
}

}  // namespace qiv
