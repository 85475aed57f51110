// Dispatcher: the one entry for every station event (`OnDeviceEventHandler`).
// Door card reads arrive on the door's event thread, gate link packets on the
// gate link's event thread, simulated reads on a thread of their own.
//
// Events are applied strictly one at a time, in arrival order, by the
// dispatcher's SerialExecutor: an event that arrives while none runs is
// applied at once on its own thread; one that arrives meanwhile is queued and
// applied by the running thread after its own, so no door or gate link
// thread ever waits for another event. The state lock (LocalCache::Lock) is
// held only while the cache is read or changed, never across a remote call:
// an agenda load is fetched with the state lock released and applied under
// it, and while an event waits for such a fetch the events arriving meanwhile
// queue behind it (a card read during a load is matched against the roster
// that load brings). The screen change runs, the card-number requests and the
// server gate's database writes are queued to workers of their own, so a
// check-in is reported (49) and relayed without waiting for any of them.
//
// A failed agenda load leaves the cache as it was and is tried again every
// few seconds (RetryTimer) until it succeeds or its congress ends (meeting
// end, congress stop, "退出会议").
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/StationView.h"
#include "common/Time.h"
#include "core/CardIssuing.h"
#include "core/RetryTimer.h"
#include "core/SerialExecutor.h"
#include "core/Session.h"
#include "core/StationMetrics.h"
#include "device/QIVDevice.h"
#include "gatelink/GateCommands.h"
#include "gatelink/GateLinkSender.h"
#include "localcache/LocalCache.h"

namespace qiv::core {

// What other parts of the station provide; each defaults to doing nothing.
struct DispatcherHooks {
  // Asks for a screen change run of the state the caller holds; returns at once.
  std::function<void(const localcache::LocalCache::Locked&)> OnChangeProcess;
  CardIssuing::StaffUpdate UpdateStaffInfo;  // card numbers to the conference server (sender thread)
  // Fetches the current agenda (no lock held) and returns the step that
  // applies it to the cache, or none when the fetch failed.
  std::function<std::function<void()>(const std::string& agId)> FetchAgenda;
  std::function<void(const model::T_AgendaPerson&)> UpdateAgendaPerson;  // server role: queue the database write
  Session* session = nullptr;                                            // congress session the commands drive
  // Where the session stands after a command: 1 congress started (with the
  // command's text and sender), 2 check-in running, 0 meeting ended.
  std::function<void(int64_t status, const std::string& agId, const std::string& serverIp)> SessionMarked;
  StationMetrics* metrics = nullptr;                                     // counts the reads and check-ins
};

class Dispatcher {
 public:
  static constexpr std::chrono::seconds kRepeatWindow{5};
  static constexpr std::chrono::seconds kAgendaRetry{3};

  Dispatcher(localcache::LocalCache& cache, StationView& view, gatelink::GateLinkSender& sender,
             const Clock& clock, DispatcherHooks hooks = {},
             std::chrono::milliseconds agendaRetry = kAgendaRetry);
  ~Dispatcher();  // Stop()

  // Loads the current agenda: fetched without the state lock (the caller
  // must not hold it), applied in event order. False when the fetch failed:
  // the cache is unchanged and the load is retried until it succeeds or
  // EndAgendaRetry is called.
  bool LoadAgenda(const std::string& agId);
  void EndAgendaRetry();
  // Ends the dispatcher's own threads (agenda retries, card-number sender)
  // and waits until the reports it made are on disk and shown.
  void Stop();
  // Whether the dispatcher could take a new event within the limit (no event
  // holds it longer): the watchdog's sign that it is alive.
  bool Responsive(std::chrono::milliseconds limit);

  void OnDeviceEventHandler(device::EventArgSource eventSource, device::EventArgType eventType,
                            const std::vector<device::SeatChangeEventArg>& seatInfos);
  // The handler to install as a producer's InvokeDeviceEventHandler.
  device::DeviceEventHandler Handler();

  // Applies a local check-in or check-out to the displays and the counts.
  void RefrushData(const localcache::PersonRef& cperson, bool IsCheckIn);
  void RefrushData(localcache::LocalCache::Locked& state, const localcache::PersonRef& cperson, bool IsCheckIn);
  void UpdatePersonCardNum(const std::string& cardnum);
  void UpdatePersonCardNum(const localcache::LocalCache::Locked& state, const std::string& cardnum);
  // One simulated check-in read (the report layout's test button).
  void TestCard();

  CardIssuing& Cards() { return cards_; }
  // Runs work in event order, after the events that came before it, and
  // returns once it has run: an operator's change of the state (on a thread
  // that may wait, never the UI thread's).
  void InOrder(const std::function<void()>& work) { order_.Run(work); }

  // A check-in or check-out relayed by the server gate (client role).
  void NetCheckInOne(bool IsCkeckIn, const std::string& APID);
  void NetRefrushData(const localcache::PersonRef& cperson, bool IsCheckIn);
  void NetRefrushData(localcache::LocalCache::Locked& state, const localcache::PersonRef& cperson, bool IsCheckIn);
  // A client gate's check-in or check-out (server role): applied and written
  // to the database. One for an attendee the roster does not hold (it is
  // still loading after a start) is held and applied after the next load.
  void NetCheckInOneServer(bool IsCkeckIn, const std::string& APID);

  // At most this many client check-ins wait for the roster; beyond, the oldest go.
  static constexpr size_t kMaxHeldForRoster = 100000;
  // At most this many events wait for their turn; beyond, the newest are
  // dropped with an error line (a door keeps them in its own repeat).
  static constexpr size_t kMaxWaitingEvents = 10000;

 private:
  // Door branch for one event; false when the repeat filter ends the list.
  bool HandleDoorEvent(const device::SeatChangeEventArg& ev);
  void ForgetPastReads(std::unordered_map<std::string, MonoTime>& LastCardTime, MonoTime now);
  void Count(CardRead result, MonoTime read);
  void CheckIn(const localcache::PersonRef& person, const Time& now);
  void CheckOut(const localcache::PersonRef& person);
  void ApplyRefresh(localcache::LocalCache::Locked& state, const localcache::PersonRef& cperson, bool IsCheckIn);
  void ShowRefresh(localcache::LocalCache::Locked& state, const localcache::PersonRef& cperson);
  void ReportThenShow(const localcache::PersonRef& person, localcache::DurableShows::Hold onDisk,
                      const std::function<void(gatelink::GateLinkSender::Reported)>& report);
  // Packets from the server gate (this station is a client) and from client
  // gates (this station is the server gate).
  void HandleClientPacket(const device::SeatChangeEventArg& ev);
  void HandleServerPacket(const device::SeatChangeEventArg& ev);
  void CheckInStartCommand();
  void ArriveCountsCommand(const gatelink::ArriveCounts& counts);
  void MeetingEndCommand();
  void CongressCommand(const gatelink::Congress& congress);
  void AnswerCongressStatus(const std::string& client);
  void ChangeProcess(const localcache::LocalCache::Locked& state);
  void MarkSession(int64_t status, const std::string& agId = {}, const std::string& serverIp = {});
  bool AgendaLoaded();
  void SetScreenStatus(localcache::SessionStatus status);
  // The retry thread's attempt: fetch, then apply if its congress is still current.
  void RetryAgendaLoad(uint64_t ticket);
  // Applies a fetched agenda, then the client check-ins held for it (on order_).
  void ApplyAgenda(const std::function<void()>& apply);
  // Server role: applies a client gate's check and queues its row; false when
  // the roster does not hold the attendee.
  bool ApplyClientCheck(const std::string& APID, bool IsCkeckIn);

  void Handle(device::EventArgSource s, device::EventArgType t, const std::vector<device::SeatChangeEventArg>& l);

  localcache::LocalCache& cache_;
  StationView& view_;
  gatelink::GateLinkSender& sender_;
  const Clock& clock_;
  DispatcherHooks hooks_;
  SerialExecutor order_;  // one event (or agenda apply) at a time; its members below are its own
  CardIssuing cards_;
  int64_t IndexCo = 0;  // guarded by the state lock
  MonoTime lastReadsSwept_{};  // guarded by the state lock
  struct HeldCheck {
    std::string APID;
    bool checkIn;
  };
  std::vector<HeldCheck> heldForRoster_;  // touched on order_ only
  RetryTimer agendaRetry_;
  // Reports the sender has not yet said are on disk: each is outstanding
  // while its token lives (in the sender's hands); Stop waits for them, since
  // what follows a report touches this dispatcher.
  class Outstanding {
   public:
    std::shared_ptr<void> Begin();
    void WaitNone();

   private:
    std::mutex mu_;
    std::condition_variable none_;
    size_t count_ = 0;
  };
  Outstanding reports_;
};

}  // namespace qiv::core
