/*
 * Keeps the session mark in memory and queues a full copy of it to disk at each change, beside the
 * last agenda answer. The public calls take mu_ and pass through Mark, which stamps the day, and
 * Post, which hands the write to the writer thread. Load reads both files back and gives a result
 * only if the mark parses, is active and is from today.
 */
#include "core/SavedSession.h"

#include <nlohmann/json.hpp>

#include "common/CheckedFile.h"
#include "common/Log.h"

namespace qiv::core {
namespace {

using Json = nlohmann::json;

std::string MarkText(const SessionMark& m) {
  return Json{{"status", m.status}, {"agId", m.agId}, {"serverIp", m.serverIp}, {"agendaId", m.agendaId},
              {"day", m.day}}
      .dump();
}

std::optional<SessionMark> ParseMark(const std::string& text) {
  // With exceptions off, bad text yields a discarded value, which is not an object. A missing key
  // or a wrong type throws below and ends in nullopt too.
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    return SessionMark{j.at("status").get<int64_t>(), j.at("agId").get<std::string>(),
                       j.at("serverIp").get<std::string>(), j.at("agendaId").get<std::string>(),
                       j.at("day").get<std::string>()};
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

SavedSession::SavedSession(std::filesystem::path workDir, const Clock& clock)
    : workDir_(std::move(workDir)), clock_(clock) {}

void SavedSession::Started(const std::string& agId, const std::string& serverIp) {
  std::lock_guard lock(mu_);
  mark_.agId = agId;
  mark_.serverIp = serverIp;
  Mark(1);
}

void SavedSession::CheckInStarted() {
  std::lock_guard lock(mu_);
  Mark(2);
}

void SavedSession::Ended() {
  std::lock_guard lock(mu_);
  Mark(0);
}

void SavedSession::KeepAnswer(std::string body, const std::string& agendaId) {
  std::lock_guard lock(mu_);
  // The answer is queued ahead of the mark that names its agenda, so the mark is not written
  // first.
  Post(kAnswerFile, std::move(body));
  mark_.agendaId = agendaId;
  Mark(mark_.status);
}

// The caller holds mu_. The day is renewed at each change, so a meeting that runs past midnight
// counts as the new day's after its next one.
void SavedSession::Mark(int64_t status) {
  mark_.status = status;
  mark_.day = clock_.Now().Local().CompactDateText();
  Post(kMarkFile, MarkText(mark_));
}

void SavedSession::Stop() {
  std::unique_ptr<TaskThread> writer;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but drained outside it, so a concurrent change finds no writer and
    // returns at once instead of waiting for the disk.
    writer = std::move(writer_);
  }
  if (writer) writer->Drain();
}

// Posted under mu_, so the files are written in the order of the changes.
void SavedSession::Post(const char* file, std::string content) {
  if (!writer_) return;  // stopped
  const bool queued = writer_->Post([path = workDir_ / file, content = std::move(content)] {
    if (const std::string error = WriteCheckedFile(path, content); !error.empty())
      QLOG_WARN("saved session not written: ", error);
  });
  if (!queued) QLOG_WARN("saved session not written: ", file, ": too many writes waiting");
}

std::optional<SavedSession::Resumable> SavedSession::Load() const {
  std::string why;
  const std::optional<std::string> markText = ReadCheckedFile(workDir_ / kMarkFile, &why);
  if (!markText) return std::nullopt;  // no meeting was ever saved here
  const std::optional<SessionMark> mark = ParseMark(*markText);
  if (!mark) {
    QLOG_WARN("saved session not used: ", kMarkFile, " is not readable");
    return std::nullopt;
  }
  if (mark->status == 0) return std::nullopt;
  if (mark->day != clock_.Now().Local().CompactDateText()) {
    QLOG_INFO("saved session not used: its meeting was on ", mark->day);
    return std::nullopt;
  }
  std::optional<std::string> answer = ReadCheckedFile(workDir_ / kAnswerFile, &why);
  if (!answer) {
    QLOG_WARN("saved session not used: ", why);
    return std::nullopt;
  }
  return Resumable{*mark, std::move(*answer)};
}

}  // namespace qiv::core
