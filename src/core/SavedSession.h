// SavedSession: what a station needs to resume its meeting when it starts
// while the conference server cannot be reached — the last agenda answer it
// applied and where its session stood (congress started, check-in running),
// kept in the working directory. A copy from another day is not used.
//
// Changes are written in order on a thread of their own (the caller never
// waits for the disk), each file replaced whole (CheckedFile).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/Time.h"
#include "core/TaskThread.h"

namespace qiv::core {

struct SessionMark {
  int64_t status = 0;     // 0 no meeting, 1 congress started, 2 check-in running
  std::string agId;       // what started it: the congress command's text, or the agenda (server role)
  std::string serverIp;   // who sent the congress command
  std::string agendaId;   // the agenda the saved answer holds
  std::string day;        // yyyyMMdd, local, of the last change
};

class SavedSession {
 public:
  static constexpr const char* kAnswerFile = "agenda.saved";
  static constexpr const char* kMarkFile = "session.saved";

  SavedSession(std::filesystem::path workDir, const Clock& clock);

  // A congress was started (status 1), its check-in began (2), its meeting ended (0).
  void Started(const std::string& agId, const std::string& serverIp);
  void CheckInStarted();
  void Ended();
  // The answer body of an agenda load that was applied, with the agenda it holds.
  void KeepAnswer(std::string body, const std::string& agendaId);
  // Writes what is waiting, then ends the writer thread; later changes are not written.
  void Stop();

  struct Resumable {
    SessionMark mark;
    std::string answer;
  };
  // Today's meeting (status 1 or 2) with the answer of its agenda; none when
  // there is none to resume (the reason is logged when files were refused).
  std::optional<Resumable> Load() const;

 private:
  void Mark(int64_t status);
  void Post(const char* file, std::string content);

  const std::filesystem::path workDir_;
  const Clock& clock_;
  std::mutex mu_;
  SessionMark mark_;  // guarded by mu_
  std::unique_ptr<TaskThread> writer_ = std::make_unique<TaskThread>(64);  // guarded by mu_
};

}  // namespace qiv::core
