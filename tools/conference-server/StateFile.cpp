/*
 * Saves and restores the conference state as one JSON file. Saving writes a temporary file in the
 * same directory and renames it over the final one; loading reads only the final name, so a
 * leftover temporary file is ignored until the next save overwrites it.
 */
#include "StateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/Fd.h"

namespace qiv::confserver {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what) {
  throw std::runtime_error(file.string() + ": " + what);
}

void SyncDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void SaveStateFile(const ConferenceState& state, const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kStateFileName;
  const std::filesystem::path tmp = dir / (std::string(kStateFileName) + ".new");
  const std::string text = state.SavedState().dump();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(tmp, std::strerror(errno));
  std::string error = WriteAll(fd, text);
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
  ::close(fd);
  if (error.empty() && ::rename(tmp.c_str(), file.c_str()) != 0) error = std::strerror(errno);
  if (!error.empty()) Fail(file, error);
  // Makes the rename itself durable; a failure here is not reported, as the new file is already in
  // place.
  SyncDir(dir);
}

bool LoadStateFile(ConferenceState& state, const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kStateFileName;
  if (!std::filesystem::exists(file)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file, "cannot be opened");
  // With exceptions turned off, malformed input, including an empty file, yields a discarded value
  // instead of a throw.
  const model::Json saved = model::Json::parse(in, nullptr, false);
  if (saved.is_discarded()) Fail(file, "not JSON");
  try {
    state.RestoreState(saved);
  } catch (const std::exception& e) {
    Fail(file, e.what());
  }
  return true;
}

}  // namespace qiv::confserver
