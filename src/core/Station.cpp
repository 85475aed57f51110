#include "core/Station.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "common/Guard.h"
#include "common/Log.h"
#include "common/NetUtil.h"
#include "gatelink/GateFrame.h"
#include "model/RecordJson.h"

namespace qiv::core {
namespace {

std::string LocalAddress(const std::string& configured) {
  if (!configured.empty()) return configured;
  const ExternalIPResult own = ExternalIP();
  if (!own.error.empty()) return {};
  return fmt::format("{}.{}.{}.{}", own.ip[0], own.ip[1], own.ip[2], own.ip[3]);
}

// The id of the agenda an answer names as current.
std::string AgendaIdOf(const dal::AgendaAnswer& answer) {
  // A null agenda gives an empty id, which Resume compares with the saved id like any other.
  if (answer.currentAgenda.is_null()) return {};
  model::T_Agenda agenda;
  model::ReadJson(answer.currentAgenda, agenda);
  return agenda.ID;
}

}  // namespace

// Members are built in the header's declaration order, so a constructor may use only what is
// declared before it. The hooks capture this and name members built later (the session's hooks use
// dispatcher_), so they must not be called until construction is complete.
Station::Station(StationOptions options, StationView& view, screen::ScreenPusher& pusher)
    : options_(std::move(options)),
      view_(view),
      startup_(LoadConfig(options_.workDir)),
      screenPush_(pusher, metrics_, *options_.clock),
      api_(cache_, view_, options_.workDir, options_.apiPort),
      db_(options_.workDir, options_.databasePort),
      dbWriter_([this](const model::T_AgendaPerson& p) { return WriteAgendaPerson(p); }, kDbRetry,
                options_.workDir / kDatabaseJournal),
      screen_(cache_, screenPush_, options_.workDir, *options_.clock, screen::ScreenEngineOptions{options_.apiPort}),
      door_(options_.workDir, *options_.clock),
      net_(options_.workDir, LocalAddress(options_.localIp), options_.gatePorts, options_.gateTimings),
      session_(cache_, view_, startup_, MakeSessionHooks()),
      dispatcher_(cache_, view_, net_, *options_.clock, MakeDispatcherHooks()),
      journalProbe_(kJournalProbe, [this](uint64_t ticket) { ProbeCurrentAgenda(ticket); }),
      saved_(options_.workDir, *options_.clock),
      onlineWatch_(kOnlineWatch, [this](uint64_t ticket) { WatchForServer(ticket); }) {
  net_.SetReportObserver([this](std::chrono::nanoseconds waited) { metrics_.ObserveCardToReport(waited); });
  // Before any open: the door may be opened by the UI, the gate link or a resume.
  door_.SetInvokeDeviceEventHandler(dispatcher_.Handler());
}

void Station::TimedPusher::ServerSendHTMLScreenDataChange(const localcache::AnyMap& resultmap,
                                                          const std::string& usersid) {
  // The clock is read after the push returns, so the latency includes the time spent in the
  // pusher.
  to_.ServerSendHTMLScreenDataChange(resultmap, usersid);
  metrics_.NoteScreenPushed(clock_.Monotonic());
}

bool Station::WriteAgendaPerson(const model::T_AgendaPerson& p) {
  const bool written = db_.UpdateAgendaPerson(p);
  // The outcome of each write doubles as the database's health, so DatabaseUp is only as fresh as
  // the last attempt.
  databaseState_ = written ? kDbUp : kDbDown;
  return written;
}

std::optional<bool> Station::DatabaseUp() const {
  // Loaded once, so that a write ending in between cannot make the two tests disagree.
  const int state = databaseState_.load();
  if (state == kDbUnknown) return std::nullopt;
  return state == kDbUp;
}

Station::~Station() { Stop(); }

SessionHooks Station::MakeSessionHooks() {
  return SessionHooks{
      .GetAgenda = [this](const std::string& id) { dispatcher_.LoadAgenda(id); },
      // Inside a gate command: the links are made in the background, their frames wait meanwhile.
      .StartTCP = [this](int64_t mode) { return net_.StartTCP(mode, false); },
      .SendToServerGetCongressStatus = [this] { net_.SendToServerGetCongressStatus(); },
      .ClearPendingToServer = [this] { net_.ClearUnSendToServerData(); },
      .OpenDoor = [this] { OpenDoor(); },
      .CloseDoor = [this] { door_.CloseDevice(); },
      .SetSCongressStatus = options_.SetSCongressStatus,
  };
}

DispatcherHooks Station::MakeDispatcherHooks() {
  return DispatcherHooks{
      .OnChangeProcess = [this](const localcache::LocalCache::Locked& state) { screen_.OnChangeProcess(state); },
      .UpdateStaffInfo = [this](const model::T_Staff& staff) { return api_.UpdateStaffInfo(staff); },
      .FetchAgenda = [this](const std::string&) -> std::function<void()> {
        const MonoTime start = options_.clock->Monotonic();
        std::optional<dal::AgendaAnswer> answer = FetchAgenda();
        if (!answer) return {};
        metrics_.ObserveAgendaLoad(options_.clock->Monotonic() - start);
        return [this, a = std::make_shared<dal::AgendaAnswer>(std::move(*answer))] {
          std::string body = std::move(a->body);
          api_.ApplyAgenda(std::move(*a));
          const std::string agendaId = NoteCurrentAgenda();
          if (!body.empty()) saved_.KeepAnswer(std::move(body), agendaId);
        };
      },
      .UpdateAgendaPerson = [this](const model::T_AgendaPerson& p) { dbWriter_.Queue(p); },
      .session = &session_,
      .SessionMarked = [this](int64_t status, const std::string& agId,
                              const std::string& serverIp) { MarkSession(status, agId, serverIp); },
      .metrics = &metrics_,
  };
}

void Station::OpenDoor() {
  door_.InitControllerBusnissInfo();
  door_.OpenDevice();
}

void Station::Start() {
  // Set before the link is started below, so that its first event already finds a handler.
  net_.SetInvokeDeviceEventHandler(dispatcher_.Handler());
  net_.SetJournalWarning([this](const std::string& text) { view_.ShowError(text); });
  net_.InitQivNetControl();
  std::optional<SavedSession::Resumable> saved = saved_.Load();
  if (saved) {
    // The resume waits for a server request, so it gets its own thread and Start returns at once.
    // The probe is the other branch because an applied agenda settles the held check-ins anyway.
    resume_ = std::thread([this, s = std::move(*saved)]() mutable { Resume(std::move(s)); });
  } else if (net_.HeldFromEarlierRun() > 0) {
    journalProbe_.Arm();
  }
}

std::optional<dal::AgendaAnswer> Station::FetchAgenda() {
  {
    std::lock_guard lock(resumeMu_);
    // Handed out once: the exchange empties the slot, so the next load asks the server. The lock
    // ends before that request, so a slow server never holds resumeMu_.
    if (resumeAnswer_) return std::exchange(resumeAnswer_, std::nullopt);
  }
  return api_.FetchAgenda();
}

void Station::MarkSession(int64_t status, const std::string& agId, const std::string& serverIp) {
  // Other values leave the saved session as it is; LeaveMeeting ends it with a call of its own.
  if (status == 1) saved_.Started(agId, serverIp);
  if (status == 2) saved_.CheckInStarted();
  if (status == 0) saved_.Ended();
}

// Resumes the meeting this station was in before it ended: the conference
// server's answer wins while it still names that agenda; without an answer
// the saved copy serves until the server is back.
void Station::Resume(SavedSession::Resumable saved) {
  Guard("Resume", [&] {
    std::optional<dal::AgendaAnswer> answer = api_.FetchAgenda();
    // Noted before answer is filled from the saved copy; afterwards the two cases look alike.
    const bool offline = !answer;
    if (answer && AgendaIdOf(*answer) != saved.mark.agendaId) {
      QLOG_INFO("saved meeting of agenda ", saved.mark.agendaId,
                " not resumed: the conference server's current agenda is another one");
      // Nothing is replayed here, so check-ins held from the earlier run need the probe to learn
      // the current agenda.
      if (net_.HeldFromEarlierRun() > 0) journalProbe_.Arm();
      return;
    }
    if (offline) {
      answer = dal::DecodeAgendaAnswer(saved.answer);
      GoOffline(saved.mark.day);
    }
    {
      // Placed before the replay, so that the load it causes finds this answer in FetchAgenda. The
      // lock must end with this block: FetchAgenda takes the same mutex, which is not recursive.
      std::lock_guard lock(resumeMu_);
      resumeAnswer_ = std::move(answer);
    }
    ReplaySession(saved.mark);
    std::lock_guard lock(resumeMu_);
    resumeAnswer_.reset();  // not taken: the session did not load it
  });
}

// The commands that brought the session where it stood, through the same paths.
void Station::ReplaySession(const SessionMark& mark) {
  QLOG_INFO("resuming the meeting of agenda ", mark.agendaId, " (status ", mark.status, ")");
  // A server station starts its meeting itself. A client station is given made-up server packets,
  // so they take the path of live commands: status 1 replays the congress command alone, status 2
  // adds the check-in start.
  if (startup_.Other.ISServer) {
    StartMeeting(mark.agId);
    return;
  }
  device::SeatChangeEventArg congress;
  congress.CMD = gatelink::kCmdCongress;
  congress.Value_ExtraStr = mark.agId;
  congress.IPAddress = mark.serverIp;
  dispatcher_.OnDeviceEventHandler(device::kSourceServerGate, device::kTypeServerPacket, {congress});
  if (mark.status < 2) return;
  device::SeatChangeEventArg checkIn;
  checkIn.CMD = gatelink::kCmdCheckInStart;
  checkIn.IPAddress = mark.serverIp;
  dispatcher_.OnDeviceEventHandler(device::kSourceServerGate, device::kTypeServerPacket, {checkIn});
}

void Station::GoOffline(const std::string& day) {
  QLOG_WARN("offline: the conference server cannot be reached; the meeting resumes from the copy saved on ", day,
            "; check-ins are kept until the server takes them");
  // Set before the watch is armed, since WatchForServer clears it and could otherwise run first.
  offline_ = true;
  view_.ShowOffline(true);
  onlineWatch_.Arm();
}

// Once the conference server's connection is up, its state is loaded again
// and its commands lead, as before the restart.
void Station::WatchForServer(uint64_t ticket) {
  // Disarm is reached only once connected, so the watch stays armed until then. A false result
  // means this tick no longer counts.
  if (!net_.IsConnect() || !onlineWatch_.Disarm(ticket)) return;
  offline_ = false;
  QLOG_INFO("online: the conference server answers again");
  view_.ShowOffline(false);
  dispatcher_.LoadAgenda("");
}

// New check-ins carry the agenda now applied; an earlier run's check-ins of
// it go out first.
std::string Station::NoteCurrentAgenda() {
  std::string congressId, agendaId;
  {
    // The ids are copied and the state lock dropped before the probe and the gate link are called.
    const auto state = cache_.Lock();
    congressId = state->CurrentAgenda.Ag_CongressID;
    agendaId = state->CurrentAgenda.ID;
  }
  journalProbe_.Disarm();
  net_.SetCurrentAgenda(congressId, agendaId);
  return agendaId;
}

// Check-ins an earlier run left in the journal need not wait for the session
// to load an agenda: the conference server says which agenda is current.
void Station::ProbeCurrentAgenda(uint64_t ticket) {
  Guard("GetAgenda", [&] {
    const std::optional<dal::AgendaAnswer> answer = api_.FetchAgenda();
    // Returning here leaves the probe armed, so a later tick asks again.
    if (!answer || answer->currentAgenda.is_null()) return;
    model::T_Agenda agenda;
    model::ReadJson(answer->currentAgenda, agenda);
    // The request may have taken long; the ticket tells whether this tick still counts before
    // anything is released.
    if (journalProbe_.Disarm(ticket)) net_.ReleaseEarlierRun(agenda.ID);
  });
}

void Station::Stop() {
  // Requests in flight end now rather than at their time limit.
  api_.Cancel();
  db_.Cancel();
  // Joined before the timers stop, because the resume may arm either of them. The test covers a
  // resume that never started and a second Stop from the destructor.
  if (resume_.joinable()) resume_.join();
  onlineWatch_.Stop();
  journalProbe_.Stop();
  // Event sources stop before the dispatcher they feed, and the dispatcher before the screen
  // worker and database writer it hands work to.
  net_.Stop();
  door_.Stop();
  dispatcher_.Stop();
  screen_.Stop();
  dbWriter_.Stop();
  saved_.Stop();
}

void Station::SettleForExit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // One idle look could fall into the gap while work passes between components, so two in a row
  // are needed. Idle, busy, idle, idle counts 1, 0, 1, 2 and ends; a limit of 0 returns at once.
  for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < end;) {
    quiet = net_.Idle() && dbWriter_.Idle() ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The meeting's start and end are events of the server gate: applied in turn
// with the client gates' check-ins (those that come during the agenda load
// wait for it).
void Station::StartMeeting(const std::string& agendaId) {
  Guard("StartMeeting", [&] {
    dispatcher_.InOrder([&] {
      saved_.Started(agendaId, {});
      saved_.CheckInStarted();
      dispatcher_.LoadAgenda(agendaId);
      view_.InitImagePath();
      session_.SetCongressStatus(2);
      net_.StartTCPListen();
      net_.SendCongressIDByUDP(agendaId);
    });
  });
}

void Station::LeaveMeeting() {
  Guard("LeaveMeeting", [&] {
    dispatcher_.InOrder([&] {
      dispatcher_.EndAgendaRetry();
      net_.StopAgenda();
      session_.SetCongressStatus(3);
      saved_.Ended();
    });
  });
}

}  // namespace qiv::core
