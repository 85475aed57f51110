#include "core/Dispatcher.h"

#include <array>
#include <variant>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Lists.h"
#include "common/Out.h"
#include "gatelink/GateCommands.h"

namespace qiv::core {

using device::SeatChangeEventArg;
using localcache::PersonRef;

namespace {
constexpr std::array<const char*, 7> kTestCards{"123", "234", "345", "456", "567", "678", "789"};
}

namespace {

// What an event holds, counted against the cap of events waiting their turn.
size_t EventBytes(const std::vector<SeatChangeEventArg>& list) {
  size_t bytes = sizeof(list);
  for (const auto& ev : list) bytes += sizeof(ev) + ev.Value_ExtraStr.size();
  return bytes;
}

}  // namespace

Dispatcher::Dispatcher(localcache::LocalCache& cache, StationView& view, gatelink::GateLinkSender& sender,
                       const Clock& clock, DispatcherHooks hooks, std::chrono::milliseconds agendaRetry)
    : cache_(cache),
      view_(view),
      sender_(sender),
      clock_(clock),
      hooks_(std::move(hooks)),
      order_({.items = kMaxWaitingEvents}),
      cards_(cache, view, hooks_.UpdateStaffInfo),
      agendaRetry_(agendaRetry, [this](uint64_t ticket) { RetryAgendaLoad(ticket); }) {}

Dispatcher::~Dispatcher() { Stop(); }

void Dispatcher::Stop() {
  agendaRetry_.Stop();
  cards_.Stop();
  reports_.WaitNone();
}

std::shared_ptr<void> Dispatcher::Outstanding::Begin() {
  std::lock_guard lock(mu_);
  ++count_;
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard lock(mu_);
    if (--count_ == 0) none_.notify_all();
  });
}

void Dispatcher::Outstanding::WaitNone() {
  std::unique_lock lock(mu_);
  none_.wait(lock, [&] { return count_ == 0; });
}

bool Dispatcher::LoadAgenda(const std::string& agId) {
  if (!hooks_.FetchAgenda) return false;
  std::function<void()> apply;
  {
    const SerialExecutor::Away away(order_);
    apply = hooks_.FetchAgenda(agId);
  }
  bool applied = false;
  order_.Run([&] {
    if (!apply) {
      agendaRetry_.Arm();
      return;
    }
    agendaRetry_.Disarm();
    ApplyAgenda(apply);
    applied = true;
  });
  return applied;
}

void Dispatcher::ApplyAgenda(const std::function<void()>& apply) {
  apply();
  for (const HeldCheck& held : std::exchange(heldForRoster_, {}))
    if (!ApplyClientCheck(held.APID, held.checkIn))
      QLOG_WARN("NetCheckInOneServer: ", held.APID, " is not in the loaded roster; no database row written");
}

// An event that waits for a fetch (with its own time limit) keeps no other
// waiting: they queue behind it.
bool Dispatcher::Responsive(std::chrono::milliseconds limit) { return order_.Responsive(limit); }

void Dispatcher::EndAgendaRetry() { agendaRetry_.Disarm(); }

void Dispatcher::RetryAgendaLoad(uint64_t ticket) {
  Guard("GetAgenda", [&] {
    const std::function<void()> apply = hooks_.FetchAgenda("");
    if (!apply) return;
    order_.Run([&] {
      if (!agendaRetry_.Disarm(ticket)) return;  // its congress ended meanwhile, or a newer load
      ApplyAgenda(apply);
      {
        auto state = cache_.Lock();
        state->UpdateStatisticsNumShow(view_);
        view_.RefreshMainView();
        ChangeProcess(state);
      }
      if (hooks_.session) hooks_.session->RefreshLayoutNames();
    });
  });
}

// The handler captures this, so the dispatcher must outlive each producer that keeps it.
device::DeviceEventHandler Dispatcher::Handler() {
  return [this](device::EventArgSource s, device::EventArgType t, const std::vector<SeatChangeEventArg>& list) {
    OnDeviceEventHandler(s, t, list);
  };
}

void Dispatcher::OnDeviceEventHandler(device::EventArgSource eventSource, device::EventArgType eventType,
                                      const std::vector<SeatChangeEventArg>& seatInfos) {
  const bool taken = order_.Post([this, eventSource, eventType, seatInfos] { Handle(eventSource, eventType, seatInfos); },
                                 EventBytes(seatInfos));
  if (!taken) QLOG_ERROR("event dropped: ", kMaxWaitingEvents, " events already wait for their turn");
}

void Dispatcher::Handle(device::EventArgSource eventSource, device::EventArgType eventType,
                        const std::vector<SeatChangeEventArg>& seatInfos) {
  // A failure in these steps ends the list; the locks are released either way.
  Guard("OnDeviceEventHandler", [&] {
    for (const auto& ev : seatInfos) {
      switch (eventSource) {
        case device::kSourceDoor:
          // The return leaves the whole lambda, so a repeated card also ends the entries after it
          // in the same list. An entry whose type doesn't fit its source is merely skipped.
          if (eventType == device::kTypeDoorCard && !HandleDoorEvent(ev)) return;
          break;
        case device::kSourceServerGate:
          if (eventType == device::kTypeServerPacket) HandleClientPacket(ev);
          break;
        case device::kSourceClientGate:
          if (eventType == device::kTypeClientPacket) HandleServerPacket(ev);
          break;
        default:
          return;
      }
    }
  });
}

bool Dispatcher::HandleDoorEvent(const SeatChangeEventArg& ev) {
  const std::string& card = ev.Value_ExtraStr;
  if (card.empty()) return true;
  auto state = cache_.Lock();
  const MonoTime read = clock_.Monotonic();
  if (cards_.IsStartCard) {
    Count(CardRead::Issuing, read);
    UpdatePersonCardNum(state, card);
    return true;
  }
  if (auto it = state->LastCardTime.find(card);
      it != state->LastCardTime.end() && read - it->second < kRepeatWindow) {
    Count(CardRead::Repeat, read);
    return false;
  }
  // Stored before the lookup, so an unknown card is held back for 5 s as well.
  state->LastCardTime[card] = read;
  ForgetPastReads(state->LastCardTime, read);
  OutLine(card);
  PersonRef person = state->GetAgendaPersonByCardNum(card);
  // The report waits for the journal's disk; readers of the state do not wait for it.
  state.Unlock();
  if (!person) {
    Count(CardRead::Unknown, read);
    return true;
  }
  if (ev.Value_ExtraInt == device::kDirectionIn) {
    Count(CardRead::CheckedIn, read);
    CheckIn(person, clock_.Now());
  } else if (ev.Value_ExtraInt == device::kDirectionOut) {
    Count(CardRead::CheckedOut, read);
    CheckOut(person);
  } else {
    Count(CardRead::Ignored, read);
  }
  return true;
}

// A read older than the repeat window holds nothing back any more. Swept once
// a window, so the map keeps the cards of the last two windows at most, not
// every card a rogue door ever sent.
void Dispatcher::ForgetPastReads(std::unordered_map<std::string, MonoTime>& LastCardTime, MonoTime now) {
  // With a sweep at 20 s, reads from 15 s or earlier go and one from 16 s stays until a sweep at
  // 25 s or later. The read just stored has age zero and survives.
  if (now - lastReadsSwept_ < kRepeatWindow) return;
  lastReadsSwept_ = now;
  std::erase_if(LastCardTime, [&](const auto& entry) { return now - entry.second >= kRepeatWindow; });
}

void Dispatcher::Count(CardRead result, MonoTime read) {
  StationMetrics* m = hooks_.metrics;
  if (!m) return;
  m->NoteCardRead(result, clock_.Now());
  // Only the two results that change an attendee go on to the check count and the screen timing;
  // the others are counted as reads alone.
  if (result != CardRead::CheckedIn && result != CardRead::CheckedOut) return;
  m->NoteCheck(result == CardRead::CheckedIn);
  m->NoteScreenWanted(read);
}

void Dispatcher::CheckIn(const PersonRef& person, const Time& now) {
  localcache::DurableShows::Hold onDisk;
  {
    auto state = cache_.Lock();
    if (person->AP_CheckState != 1) {
      person->AP_CheckState = 1;
      person->AP_CheckInTime = now;
      for (auto& copy : state->ALLAPinfo)
        if (copy.AP_ID == person->AP_ID) copy.AP_CheckState = 1;
    }
    state->Currentreportper = person;
    if (!IsContain(state->CArrivePersonsID, person->AP_ID) && person->AP_VotePower == 1)
      state->CArrivePersonsID.push_back(person->AP_ID);
    ApplyRefresh(state, person, true);
    onDisk = cache_.Shows().Take();
  }
  ReportThenShow(person, std::move(onDisk),
                 [&](gatelink::GateLinkSender::Reported reported) {
                   sender_.SendToServerPersonCheckIn(person->AP_ID, std::move(reported));
                 });
}

void Dispatcher::CheckOut(const PersonRef& person) {
  localcache::DurableShows::Hold onDisk;
  {
    auto state = cache_.Lock();
    person->AP_CheckState = 0;
    if (IsContain(state->CArrivePersonsID, person->AP_ID))
      state->CArrivePersonsID = Remove(std::move(state->CArrivePersonsID), person->AP_ID);
    ApplyRefresh(state, person, false);
    onDisk = cache_.Shows().Take();
  }
  ReportThenShow(person, std::move(onDisk),
                 [&](gatelink::GateLinkSender::Reported reported) {
                   sender_.SendToServerPersonCheckOut(person->AP_ID, std::move(reported));
                 });
}

// The Locked argument shows that the caller holds the state lock. The check state is written here
// too because RefrushData comes here without passing CheckIn or CheckOut.
void Dispatcher::ApplyRefresh(localcache::LocalCache::Locked& state, const PersonRef& cperson, bool IsCheckIn) {
  state->CurrentPerson = cperson;
  if (IsCheckIn) {
    cperson->AP_CheckState = 1;
  } else {
    cperson->AP_CheckState = 0;
    cperson->AP_CheckOutTime = clock_.Now();
  }
  state->Recount();
}

void Dispatcher::ShowRefresh(localcache::LocalCache::Locked& state, const PersonRef& cperson) {
  state->ShowCounts(view_);
  view_.UpdateCurrentImg(cperson->AP_StaffInfo->St_Image);
}

// The read's screen run is computed while the journal syncs and pushed once
// the read is on disk and queued for the server; the windows show it then too.
// The report returns before the sync: the next read is applied meanwhile, and
// one sync covers the reads of a burst.
void Dispatcher::ReportThenShow(const PersonRef& person, localcache::DurableShows::Hold onDisk,
                                const std::function<void(gatelink::GateLinkSender::Reported)>& report) {
  Guard("RefrushData", [&] { ChangeProcess(cache_.Lock()); });
  auto hold = std::make_shared<localcache::DurableShows::Hold>(std::move(onDisk));
  report([this, person, hold, outstanding = reports_.Begin()] {
    hold->Release();
    Guard("RefrushData", [&] {
      auto state = cache_.Lock();
      ShowRefresh(state, person);
    });
  });
}

void Dispatcher::RefrushData(const PersonRef& cperson, bool IsCheckIn) {
  auto state = cache_.Lock();
  RefrushData(state, cperson, IsCheckIn);
}

void Dispatcher::RefrushData(localcache::LocalCache::Locked& state, const PersonRef& cperson, bool IsCheckIn) {
  Guard("RefrushData", [&] {
    if (!cperson) throw std::invalid_argument("no attendee");
    ApplyRefresh(state, cperson, IsCheckIn);
    ShowRefresh(state, cperson);
    ChangeProcess(state);
  });
}

void Dispatcher::UpdatePersonCardNum(const std::string& cardnum) { UpdatePersonCardNum(cache_.Lock(), cardnum); }

void Dispatcher::UpdatePersonCardNum(const localcache::LocalCache::Locked& state, const std::string& cardnum) {
  Guard("UpdatePersonCardNum", [&] { cards_.UpdatePersonCardNum(state, cardnum); });
}

void Dispatcher::TestCard() {
  Guard("TestCard", [&] {
    SeatChangeEventArg ev;
    {
      const auto state = cache_.Lock();
      // With 10 people the index runs from 0 to 8 and goes back to 0 at 9; index 8 picks card 8 %
      // 7 = 1, "234". The signed cast matters for an empty list, where the limit is -1 and the
      // index is simply reset.
      if (IndexCo >= static_cast<int64_t>(state->AllPerson.size()) - 1) IndexCo = 0;
      ev.Value_ExtraStr = kTestCards.at(IndexCo % kTestCards.size());
      ev.Value_ExtraInt = device::kDirectionIn;
      ++IndexCo;
    }
    // The event is raised after the block has released the state lock, because it takes the order
    // lock, which must come first.
    OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {ev});
  });
}

namespace {

// Merges the lambdas into one callable, so std::visit picks the one that fits the packet's type.
// An alternative without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void Dispatcher::ChangeProcess(const localcache::LocalCache::Locked& state) {
  if (hooks_.OnChangeProcess) hooks_.OnChangeProcess(state);
}

void Dispatcher::MarkSession(int64_t status, const std::string& agId, const std::string& serverIp) {
  if (hooks_.SessionMarked) hooks_.SessionMarked(status, agId, serverIp);
}

// The agenda's name serves as the loaded flag; MeetingEndCommand clears it so that the next start
// loads again.
bool Dispatcher::AgendaLoaded() {
  return !cache_.Lock()->CurrentAgenda.Ag_Name.empty();
}

void Dispatcher::SetScreenStatus(localcache::SessionStatus status) {
  cache_.Lock()->CurrentScreenSessionStatus = status;
}

void Dispatcher::HandleClientPacket(const SeatChangeEventArg& ev) {
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](const gatelink::CheckInStart&) { CheckInStartCommand(); },
                 [&](const gatelink::ArriveCounts& c) { ArriveCountsCommand(c); },
                 [&](const gatelink::CloseDoor&) {
                   if (hooks_.session) hooks_.session->CloseDevice();
                   SetScreenStatus(3);
                 },
                 [&](const gatelink::RelayedChecks& r) {
                   for (const std::string& id : r.ids) NetCheckInOne(r.checkIn, id);
                 },
                 [&](const gatelink::StopAgenda&) { MeetingEndCommand(); },
                 [&](const gatelink::Congress& c) { CongressCommand(c); },
             },
             gatelink::DecodeServerGateCommand(ev));
}

void Dispatcher::CheckInStartCommand() {
  if (!AgendaLoaded()) LoadAgenda("");
  SetScreenStatus(1);
  if (hooks_.session) {
    hooks_.session->SetCrrentCongressStatus(1);
    hooks_.session->OpenDevice();
    hooks_.session->CheckInStart();
  }
  MarkSession(2);
  ChangeProcess(cache_.Lock());
}

void Dispatcher::ArriveCountsCommand(const gatelink::ArriveCounts& counts) {
  std::string shown = "报到信息 [";
  for (size_t i = 0; i < counts.parts.size(); ++i) shown += (i ? " " : "") + counts.parts[i];
  OutLine(shown + "]");
  // Incomplete counts are printed but leave the cache and the display as they were. Parts "12" and
  // "3" print as "[12 3]" after the label.
  if (!counts.complete) return;
  auto state = cache_.Lock();
  state->ArriveNum = counts.arrive;
  state->NoArriveNum = counts.absent;
  if (hooks_.metrics) hooks_.metrics->NoteServerCounts(state->ArriveNum, state->NoArriveNum);
  view_.ShowArriveCounts(state->ArriveNum, state->NoArriveNum);
}

void Dispatcher::MeetingEndCommand() {
  EndAgendaRetry();
  if (hooks_.session) {
    hooks_.session->CheckInPause();
    hooks_.session->CloseDevice();
  }
  auto state = cache_.Lock();
  view_.InitImagePath();
  state->CurrentAgenda.Ag_Name.clear();
  state->CurrentScreenSessionStatus = 3;
  ChangeProcess(state);  // the run keeps the state of this moment through the dispose below
  if (hooks_.session) hooks_.session->DisposeContent(state);
  MarkSession(0);
}

void Dispatcher::CongressCommand(const gatelink::Congress& congress) {
  Session* session = hooks_.session;
  if (congress.start) {
    const bool idle = !session || session->CrrentCongressStatus() == 0;
    if (session) session->CongressStart(true, congress.agId, congress.serverIp);
    if (idle) MarkSession(1, congress.agId, congress.serverIp);
    if (AgendaLoaded()) return;
    SetScreenStatus(0);
    LoadAgenda(congress.agId);
    {
      auto state = cache_.Lock();
      state->UpdateStatisticsNumShow(view_);
      ChangeProcess(state);
    }
    if (session) session->CheckInStart();
  } else {
    EndAgendaRetry();
    {
      auto state = cache_.Lock();
      state->CurrentScreenSessionStatus = 27;
      ChangeProcess(state);
    }
    if (session) {
      session->CloseDevice();
      session->CongressStart(false, congress.agId, congress.serverIp);
    }
    MarkSession(0);
  }
}

void Dispatcher::HandleServerPacket(const SeatChangeEventArg& ev) {
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](const gatelink::PersonCheck& check) {
                   // Applied (screen run and database write queued), then relayed at once.
                   NetCheckInOneServer(check.checkIn, check.apId);
                   if (check.checkIn)
                     sender_.SendToWithOutClientPersonCheckIn(check.apId, check.from);
                   else
                     sender_.SendToWithOutClientPersonCheckOut(check.apId, check.from);
                 },
                 [&](const gatelink::CongressStatusRequest& request) { AnswerCongressStatus(request.from); },
             },
             gatelink::DecodeClientGateCommand(ev));
}

void Dispatcher::AnswerCongressStatus(const std::string& client) {
  sender_.ServerSendToApointClientCheckInStart(client);
  // Each id gets a leading bar, so A1 and A2 become "|A1|A2". With nobody checked in, the empty
  // string is still sent.
  std::string ids;
  {
    const auto state = cache_.Lock();
    for (const auto& p : state->AllPerson)
      if (p && p->AP_Status == "1") ids += "|" + p->AP_ID;
  }
  sender_.SendToClientPersonCheckIn(ids, client);
}

void Dispatcher::NetCheckInOne(bool IsCkeckIn, const std::string& APID) {
  Guard("NetCheckInOne", [&] {
    auto state = cache_.Lock();
    if (PersonRef person = state->GetAgendaPersonByID(APID)) NetRefrushData(state, person, IsCkeckIn);
  });
}

void Dispatcher::NetRefrushData(const PersonRef& cperson, bool IsCheckIn) {
  auto state = cache_.Lock();
  NetRefrushData(state, cperson, IsCheckIn);
}

void Dispatcher::NetRefrushData(localcache::LocalCache::Locked& state, const PersonRef& cperson, bool IsCheckIn) {
  Guard("NetRefrushData", [&] {
    if (!cperson) throw std::invalid_argument("no attendee");
    state->CurrentPerson = cperson;
    if (IsCheckIn) {
      cperson->AP_Status = "1";
      OutLine("报到人ID：" + cperson->AP_ID);
    } else {
      cperson->AP_Status = "2";
    }
    state->UpdateStatisticsNumShow(view_);
  });
}

void Dispatcher::NetCheckInOneServer(bool IsCkeckIn, const std::string& APID) {
  Guard("NetCheckInOneServer", [&] {
    order_.Run([&] {
      if (ApplyClientCheck(APID, IsCkeckIn)) return;
      if (heldForRoster_.size() >= kMaxHeldForRoster) heldForRoster_.erase(heldForRoster_.begin());
      heldForRoster_.push_back({APID, IsCkeckIn});
    });
  });
}

bool Dispatcher::ApplyClientCheck(const std::string& APID, bool IsCkeckIn) {
  auto state = cache_.Lock();
  PersonRef person = state->GetAgendaPersonByID(APID);
  if (!person) return false;
  RefrushData(state, person, IsCkeckIn);
  if (hooks_.UpdateAgendaPerson) hooks_.UpdateAgendaPerson(*person);
  return true;
}

}  // namespace qiv::core
