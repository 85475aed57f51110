// Helpers shared by the tests: temporary folders, a working-directory switch,
// free loopback ports, a manual clock and a fatal hook that throws.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/Log.h"
#include "common/Time.h"

namespace qiv::test {

// How many times slower the code runs in this build: bounds that tell a
// short wait from a hang are stretched by it (a sanitizer's instrumentation
// makes work many times slower, not stuck).
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 20;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

// A fresh folder under the system temp dir, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (creating parent folders) and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Changes the working directory for its lifetime.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path previous_;
};

// Ports free for TCP and UDP on every address, kept for this process alone
// until it ends (no other test process gets them, nor does the kernel for a
// listener on port 0 or an outgoing connection).
int FreeTcpPort();
int FreeUdpPort();
// `count` consecutive such ports; returns the first.
int ReservePorts(int count);

// A clock the test moves by hand. Advance moves the wall clock and the
// monotonic clock together; Set steps the wall clock alone (as an operator or
// a time service setting the station's clock would).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time start = Time::FromUnix(1709598600, 0, 8 * 3600)) : now_(start) {}
  Time Now() const override;
  MonoTime Monotonic() const override;
  void Set(Time t);
  void Advance(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mu_;
  Time now_;
  MonoTime mono_ = MonoTime(std::chrono::hours(1));
};

// While it lives, a fatal log line throws FatalExit instead of ending the process.
class ScopedFatalThrow {
 public:
  ScopedFatalThrow();
  ~ScopedFatalThrow();

 private:
  Log::FatalHook previous_;
};

std::string ReadFile(const std::filesystem::path& p);
// Source tree root (for fixtures and tools).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

}  // namespace qiv::test
