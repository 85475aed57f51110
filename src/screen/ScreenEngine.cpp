#include "screen/ScreenEngine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Http.h"
#include "common/Log.h"
#include "common/Out.h"
#include "screen/BindingFields.h"
#include "screen/ScreenLookups.h"

namespace qiv::screen {

using localcache::AnyMap;

namespace {

// Below the station's other threads (nice 10: about a tenth of a core
// against a busy thread of normal priority).
constexpr int kWorkerNice = 10;

// Thrown inside a run that meets "0x02" before the server time is known.
struct NeedServerTime {};

}  // namespace

ScreenEngine::ScreenEngine(localcache::LocalCache& cache, ScreenPusher& pusher, std::filesystem::path workDir,
                           const Clock& clock, ScreenEngineOptions options)
    : cache_(cache), pusher_(pusher), workDir_(std::move(workDir)), clock_(clock), options_(options) {
  cache_.SetBeforeContentReplaced([this](const localcache::LocalCache::Locked& state) { FreezeWaitingRuns(state); });
  worker_ = std::thread([this] { WorkerLoop(); });
}

ScreenEngine::~ScreenEngine() {
  Stop();
  cache_.SetBeforeContentReplaced(nullptr);
}

void ScreenEngine::Stop() {
  {
    std::lock_guard lock(qMu_);
    stopping_ = true;
    waiting_.clear();
  }
  abort_ = true;
  qCv_.notify_all();
  cache_.Shows().WakeAll();
  if (worker_.joinable()) worker_.join();
}

void ScreenEngine::OnChangeProcess() { OnChangeProcess(cache_.Lock()); }

void ScreenEngine::OnChangeProcess(const localcache::LocalCache::Locked& state) {
  Request request{state->CurrentScreenSessionStatus, state->RosterGeneration, nullptr, state->ArriveNum,
                  state->NoArriveNum};
  std::lock_guard lock(qMu_);
  if (stopping_) return;
  // A run of the same status and roster load still waiting will show this state too.
  if (!waiting_.empty()) {
    Request& last = waiting_.back();
    if (!last.frozen && last.status == request.status && last.roster == request.roster) {
      last.ArriveNum = request.ArriveNum;
      last.NoArriveNum = request.NoArriveNum;
      return;
    }
  }
  waiting_.push_back(std::move(request));
  qCv_.notify_all();
}

void ScreenEngine::WaitIdle() {
  std::unique_lock lock(qMu_);
  qCv_.wait(lock, [&] { return stopping_ || (waiting_.empty() && running_ == nullptr); });
}

// Called under the state lock, before the content is replaced.
void ScreenEngine::FreezeWaitingRuns(const localcache::LocalCache::Locked& state) {
  std::lock_guard lock(qMu_);
  std::shared_ptr<localcache::CacheState> frozen;
  auto freeze = [&](Request& r) {
    if (r.frozen || r.roster != state->RosterGeneration) return;
    if (!frozen) frozen = state.Snapshot();
    r.frozen = frozen;
  };
  for (Request& r : waiting_) freeze(r);
  if (running_ != nullptr) freeze(*running_);
}

ScreenEngine::RequestedCounts::RequestedCounts(localcache::CacheState& state, const Request& request)
    : state_(state),
      arrive_(std::exchange(state.ArriveNum, request.ArriveNum)),
      absent_(std::exchange(state.NoArriveNum, request.NoArriveNum)) {}

ScreenEngine::RequestedCounts::~RequestedCounts() {
  state_.ArriveNum = arrive_;
  state_.NoArriveNum = absent_;
}

void ScreenEngine::WorkerLoop() {
  // A read's run is computed while its record syncs and is sent: where the
  // cores are few, the door's thread and the record are served first (a run
  // of 5,000 attendees otherwise delays the record by about 0.3 ms).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
  std::unique_lock lock(qMu_);
  for (;;) {
    qCv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) break;
    Request request = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = &request;
    lock.unlock();
    RunChange(request);
    lock.lock();
    running_ = nullptr;
    qCv_.notify_all();
  }
  running_ = nullptr;
  qCv_.notify_all();
}

namespace {

// Whether a form of the status may hold an item bound to "0x02" (a text
// search of the designer items: a false alarm only costs a request).
bool MentionsServerTime(const localcache::CacheState& cache, localcache::SessionStatus status) {
  const std::string typeName = std::to_string(status);
  for (const auto& event : cache.AllScreenFormEvent) {
    if (event.Sfe_typename != typeName || event.Sfe_sf_id.empty()) continue;
    for (const auto& form : cache.AllScrenForm)
      if (form.Id == event.Sfe_sf_id && form.Sf_content.view().find("0x02") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void ScreenEngine::RunChange(Request& request) {
  try {
    std::optional<Time> serverTime;
    const std::function<Time()> timeSource = [&]() -> Time {
      if (!serverTime) throw NeedServerTime{};
      return *serverTime;
    };
    const AnyMap query{{"sfe_typename", request.status}};
    for (bool checked = false;; checked = true) {
      try {
        auto state = cache_.Lock();
        std::shared_ptr<localcache::CacheState> frozen;
        {
          std::lock_guard lock(qMu_);
          frozen = request.frozen;
        }
        localcache::CacheState& source = frozen ? *frozen : *state;
        if (!checked && !serverTime && MentionsServerTime(source, request.status)) throw NeedServerTime{};
        const uint64_t applied = cache_.Shows().Applied();
        std::vector<Message> messages;
        if (frozen) {
          state.Unlock();  // the frozen copy belongs to this worker alone
          RosterLayout layout;
          const RequestedCounts counts(*frozen, request);
          messages = Compute(*frozen, query, RunKind::Change, layout, timeSource);
        } else {
          {
            const RequestedCounts counts(*state, request);
            messages = Compute(*state, query, RunKind::Change, rosterLayout_, timeSource);
          }
          state.Unlock();
        }
        // Shown only once every check-in the state held is on disk.
        const std::string recipient = Recipient();
        if (cache_.Shows().WaitDurable(applied, abort_)) Push(std::move(messages), recipient);
        return;
      } catch (const NeedServerTime&) {
        // Fetched with the state lock released, then the run is computed with it.
        serverTime = GetNowTimeCPCS();
        if (abort_) return;  // stopped while waiting: nothing more is pushed
        if (!serverTime) serverTime = clock_.Now();
      }
    }
  } catch (const std::exception& e) {
    QLOG_PRINTLN("错误信息OnChangeProcess: ", e.what());
    QLOG_ERROR("错误信息OnChangeProcess:", e.what());
  }
}

AnyMap ScreenEngine::TacitScreen(const AnyMap& parametermap) {
  Guard("TacitScreen", [&] {
    AnyMap query = AnyMap::object();
    if (auto id = parametermap.find("id"); id != parametermap.end() && !id->is_null()) {
      if (!id->is_string()) throw std::invalid_argument(std::string("\"id\" is not text but ") + id->type_name());
      // Passed on as the query has it; the selection is by status alone.
      query["sfe_screenid"] = *id;
    }
    auto state = cache_.Lock();
    query["sfe_typename"] = state->CurrentScreenSessionStatus;
    std::vector<Message> messages = Compute(*state, query, RunKind::Tacit, rosterLayout_, [this] { return clock_.Now(); });
    state.Unlock();
    Push(std::move(messages), Recipient());
  });
  return AnyMap::object();
}

std::vector<ScreenEngine::Message> ScreenEngine::Compute(localcache::CacheState& cache, const AnyMap& query,
                                                         RunKind kind, RosterLayout& layout,
                                                         const std::function<Time()>& serverTime) {
  std::vector<Message> messages;
  RosterIndex roster(cache, layout);
  for (const auto& event : GetAllOrder(cache, query))
    if (auto m = ProcessEvent(cache, event, kind, roster, serverTime)) messages.push_back(std::move(*m));
  return messages;
}

std::optional<ScreenEngine::Message> ScreenEngine::ProcessEvent(localcache::CacheState& cache,
                                                                const model::TScreenformevent& event, RunKind kind,
                                                                RosterIndex& roster,
                                                                const std::function<Time()>& serverTime) {
  if (event.Sfe_sf_id.empty()) return std::nullopt;
  auto screen = cache.MIDScren.find(event.Sfe_screenid);
  if (screen == cache.MIDScren.end() || screen->second.Scr_sortid != kBigScreenSortId) return std::nullopt;

  model::TScreenform form;
  AnyMap items = nullptr;
  AnyMap values = AnyMap::object();
  if (auto content = Getscreenform(cache, AnyMap{{"id", event.Sfe_sf_id}}); content && content->hasEntries) {
    form = std::move(content->list);
    items = std::move(content->dbresult);
    if (event.Sfe_screenid != form.Sf_screenid) OutLine("--------");
    FieldRun run{cache, kind, clock_, serverTime, form, values, roster};
    FillScreenValues(run, items);
  }
  form.Sf_content.clear();
  AnyMap all = AnyMap::object();
  all["ScreenContent"] = model::StructToMap(form);
  all["ScreenFromContent"] = std::move(items);
  all["ScreenData"] = std::move(values);

  if (GetOneScreen(cache, AnyMap{{"id", event.Sfe_screenid}}).Scr_sortid != kBigScreenSortId) return std::nullopt;
  return Message{std::move(all), form.Sf_screenid};
}

// Read at each run: the door's name may be changed while the station runs.
std::string ScreenEngine::Recipient() const { return LoadConfig(workDir_).CheckInDoor.DoorName; }

void ScreenEngine::Push(std::vector<Message> messages, const std::string& recipient) {
  for (Message& m : messages) {
    pusher_.ServerSendHTMLScreenDataChange(m.content, recipient);
    cache_.Lock()->MScreenData[m.screenId] = std::move(m.content);
  }
}

namespace {

// The "list" member of the server's answer as text; empty when absent or
// null; none (after an error line) when the answer cannot be decoded.
std::optional<std::string> ServerTimeMember(const std::string& body) {
  const model::Json answer = model::Json::parse(body, nullptr, false);
  std::string problem;
  if (answer.is_discarded()) {
    problem = "not JSON: " + body.substr(0, 80);
  } else if (!answer.is_object() && !answer.is_null()) {
    problem = std::string("cannot read ") + answer.type_name() + " as an object";
  } else if (answer.is_null() || !answer.contains("list") || answer["list"].is_null()) {
    return std::string();
  } else if (!answer["list"].is_string()) {
    problem = std::string("cannot read ") + answer["list"].type_name() + " as text";
  } else {
    return answer["list"].get<std::string>();
  }
  QLOG_ERROR("GetNowTimeCPCS:JSON 解析失败: ", problem);
  return std::nullopt;
}

}  // namespace

std::optional<Time> ScreenEngine::GetNowTimeCPCS() {
  return Guard("GetNowTimeCPCS", [&]() -> std::optional<Time> {
    const QIVConfig config = LoadConfig(workDir_);
    const std::string url = "http://" + config.SeverData.ServerIP + ":" + std::to_string(options_.serverTimePort) +
                            "/vhwcapi/v1/web/api/service/congresscontrol/getnowtime";
    const PostResult answer = SendPostRequest(url, std::string("{}"), "application/json",
                                              PostLimits{ConnectLimit(config), RequestLimit(config), &abort_});
    if (!answer.error.empty()) {
      QLOG_ERROR("GetNowTimeCPCS:请求错误: ", answer.error);
      return std::nullopt;
    }
    Out("响应状态码: " + std::to_string(answer.status) + "\n响应体: " + answer.body + "\n");
    const std::optional<std::string> text = ServerTimeMember(answer.body);
    if (!text) return std::nullopt;
    return ServerTimeFromText(*text);
  });
}

Time ServerTimeFromText(std::string_view text) {
  auto digits = [&](size_t pos, size_t n, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  CivilTime c;
  const bool shaped = text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
                      text[16] == ':' && digits(0, 4, c.year) && digits(5, 2, c.month) && digits(8, 2, c.day) &&
                      digits(11, 2, c.hour) && digits(14, 2, c.minute) && digits(17, 2, c.second);
  const std::chrono::year_month_day date{std::chrono::year(c.year), std::chrono::month(static_cast<unsigned>(c.month)),
                                         std::chrono::day(static_cast<unsigned>(c.day))};
  if (!shaped || !date.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return Time();
  return Time::FromCivil(c, 0);
}

}  // namespace qiv::screen
