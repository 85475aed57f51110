/*
 * Condenses a station's links, door, hub and counters into one report, from which the health JSON,
 * the metrics sample and the status line are derived. Report asks the components directly, but
 * takes agenda names and counts from copied_, which the timer thread refreshes and copiedMu_
 * guards. Each tick copies first, then reports, and tells the view only when the line has changed.
 * Start arms the timer; Stop, also called by the destructor, ends it.
 */
#include "core/StationHealth.h"

#include "common/Guard.h"
#include "core/Station.h"
#include "web/ClientManager.h"

namespace qiv::core {
namespace {

// No value means not in use or not yet tried, such as a database before its first write; it counts
// neither as up nor as a fault. UpOf is the inverse.
LinkState LinkOf(std::optional<bool> up) {
  if (!up) return LinkState::Unused;
  return *up ? LinkState::Up : LinkState::Down;
}

std::optional<bool> UpOf(LinkState l) {
  if (l == LinkState::Unused) return std::nullopt;
  return l == LinkState::Up;
}

}  // namespace

Overall OverallOf(const HealthInputs& in) {
  // Tested first, so Down outranks a degraded link.
  if (in.door == door::DoorState::Fault || !in.canPush) return Overall::Down;
  for (LinkState l : {in.conferenceServer, in.serverGate, in.database})
    if (l == LinkState::Down) return Overall::Degraded;
  // The limit is strict: an age of exactly 30 s is still ok, and anything above it is degraded.
  return in.oldestPending > kPendingTooLong ? Overall::Degraded : Overall::Ok;
}

const char* Text(Overall o) {
  switch (o) {
    case Overall::Ok: return "ok";
    case Overall::Degraded: return "degraded";
    case Overall::Down: return "down";
  }
  // Reached only by a value outside the enum. Without a default label the compiler can warn when
  // an enumerator is added.
  return "";
}

const char* Text(LinkState l) {
  switch (l) {
    case LinkState::Unused: return "unused";
    case LinkState::Up: return "up";
    case LinkState::Down: return "down";
  }
  return "";
}

const char* Text(door::DoorState d) {
  switch (d) {
    case door::DoorState::Closed: return "closed";
    case door::DoorState::Open: return "open";
    case door::DoorState::Fault: return "fault";
  }
  return "";
}

// The timer's ticket is ignored because a tick never disarms the timer.
StationHealth::StationHealth(Station& station, web::ClientManager& hub, StationView& view)
    : station_(station),
      hub_(hub),
      view_(view),
      doorName_(station.StartupConfig().CheckInDoor.DoorName),
      monitor_(kMonitorPeriod, [this](uint64_t) { Guard("StationHealth", [&] { Tick(); }); }) {}

StationHealth::~StationHealth() { Stop(); }

void StationHealth::Start() { monitor_.Arm(); }
void StationHealth::Stop() { monitor_.Stop(); }

void StationHealth::Tick() {
  CopyFromCache();
  const StatusLine line = LineOf(Report());
  // shown_ starts empty, so the first tick always tells the view. Only the timer thread uses it,
  // hence no lock.
  if (line != shown_) view_.ShowStatusLine(line);
  shown_ = line;
}

// Only when nobody holds the state lock: a busy dispatcher is never kept
// waiting, and the copy is at most a few periods old.
void StationHealth::CopyFromCache() {
  std::optional<localcache::LocalCache::Locked> state = station_.Cache().TryLock();
  if (!state) return;
  Copied c;
  const model::T_Agenda& agenda = (*state)->CurrentAgenda;
  // An agenda without a name counts as none: the ids stay empty and the status stays "none".
  if (!agenda.Ag_Name.empty()) {
    c.agendaId = agenda.ID;
    c.agendaName = agenda.Ag_Name;
    c.agendaStatus = station_.Lifecycle().Layout() == 2 ? "checking_in" : "loaded";
  }
  c.counts = {(*state)->ShouldNum, (*state)->ArriveNum, (*state)->NoArriveNum, (*state)->CArriveNum};
  // Released before copiedMu_ is taken, so a reader of the copy cannot prolong the hold on the
  // state lock.
  state.reset();
  std::lock_guard lock(copiedMu_);
  copied_ = std::move(c);
}

HealthReport StationHealth::Report() {
  HealthReport r;
  gatelink::QivNetworkComController& net = station_.Net();
  r.isServer = station_.StartupConfig().Other.ISServer;
  r.inputs.door = station_.Door().State();
  r.inputs.conferenceServer = net.IsConnect() ? LinkState::Up : LinkState::Down;
  // Each role sets only its own link: the server gate for a client that wants one, the database
  // for a server. The other stays Unused and cannot degrade the station.
  if (!r.isServer && net.BackUpWanted()) r.inputs.serverGate = LinkOf(net.IsBackUpConnect());
  if (r.isServer) r.inputs.database = LinkOf(station_.DatabaseUp());
  // With nothing pending the age stays 0, which OverallOf accepts.
  if (const auto oldest = net.OldestPending()) r.inputs.oldestPending = std::chrono::steady_clock::now() - *oldest;
  r.inputs.canPush = hub_.Running();
  // Must follow all the inputs; one filled in later would be judged by its default.
  r.overall = OverallOf(r.inputs);
  r.pending = net.JournalPendingCount();
  r.doorName = doorName_;
  {
    // One lock for all four fields, so that the name and the counts come from the same copy.
    std::lock_guard lock(copiedMu_);
    r.agendaId = copied_.agendaId;
    r.agendaName = copied_.agendaName;
    r.agendaStatus = copied_.agendaStatus;
    r.counts = copied_.counts;
  }
  // These are read one after another, so they may belong to slightly different instants.
  StationMetrics& m = station_.Metrics();
  r.checkIns = m.Checks(true);
  r.checkOuts = m.Checks(false);
  r.lastRead = m.LastRead();
  r.conferenceCounts = m.ServerCounts();
  if (r.isServer) r.clientGates = net.ClientHosts();
  r.uptimeSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  return r;
}

nlohmann::ordered_json StationHealth::Json(const HealthReport& r) {
  using J = nlohmann::ordered_json;
  // A negative count means none has been pushed yet; null lets a reader tell that from a real 0.
  const auto countOrNull = [](int64_t v) { return v < 0 ? J(nullptr) : J(v); };
  J j;
  j["status"] = Text(r.overall);
  j["door"] = Text(r.inputs.door);
  j["conference_server"] = Text(r.inputs.conferenceServer);
  j["server_gate"] = Text(r.inputs.serverGate);
  j["database"] = Text(r.inputs.database);
  j["pending"] = r.pending;
  j["pending_oldest_s"] = std::chrono::duration<double>(r.inputs.oldestPending).count();
  j["agenda"] = {{"id", r.agendaId}, {"name", r.agendaName}, {"status", r.agendaStatus}};
  j["last_read"] = r.lastRead ? J(r.lastRead->RFC3339()) : J(nullptr);
  j["version"] = kVersion;
  j["uptime_s"] = r.uptimeSeconds;
  j["door_name"] = r.doorName;
  j["role"] = r.isServer ? "server" : "client";
  // The indexes follow the order in which CopyFromCache fills the array.
  j["counts"] = {{"expected", r.counts[0]}, {"arrived", r.counts[1]}, {"absent", r.counts[2]}, {"local", r.counts[3]}};
  j["checkins"] = {{"in", r.checkIns}, {"out", r.checkOuts}};
  j["conference_counts"] = {{"arrived", countOrNull(r.conferenceCounts.first)},
                            {"absent", countOrNull(r.conferenceCounts.second)}};
  if (r.isServer) j["client_gates"] = r.clientGates;
  return j;
}

std::string StationHealth::MetricsText() {
  const HealthReport r = Report();
  MetricsSample s;
  s.pendingCheckIns = r.pending;
  // Report never leaves this link Unused, so a plain bool is enough. The other two go through
  // UpOf, so that an unused peer gets no series.
  s.conferenceServerUp = r.inputs.conferenceServer == LinkState::Up;
  s.serverGateUp = UpOf(r.inputs.serverGate);
  s.databaseUp = UpOf(r.inputs.database);
  s.websocketClients = hub_.ClientIds().size();
  s.clientGates = r.clientGates.size();
  return station_.Metrics().Render(s);
}

StatusLine StationHealth::LineOf(const HealthReport& r) {
  // Filled by position, so the order must match the members of StatusLine.
  return {Text(r.inputs.conferenceServer), Text(r.inputs.serverGate), Text(r.inputs.database), Text(r.inputs.door),
          Text(r.overall), r.pending};
}

}  // namespace qiv::core
