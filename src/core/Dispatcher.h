// Dispatcher: the one entry for every station event (`OnDeviceEventHandler`).
// Door card reads arrive on the door's event thread, gate link packets on the
// gate link's event thread, simulated reads on a thread of their own; each
// call holds the state lock (LocalCache::mu) from start to end, so events are
// applied strictly one at a time, and everything they trigger runs on the
// calling thread inside that lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/StationView.h"
#include "common/Time.h"
#include "core/CardIssuing.h"
#include "core/Session.h"
#include "device/QIVDevice.h"
#include "gatelink/GateLinkSender.h"
#include "localcache/LocalCache.h"

namespace qiv::core {

// What other parts of the station provide; each defaults to doing nothing.
struct DispatcherHooks {
  std::function<void()> OnChangeProcess;                         // screen change run
  CardIssuing::StaffUpdate UpdateStaffInfo;                      // card numbers to the conference server
  std::function<void(const std::string& agId)> GetAgenda;        // load the current agenda
  std::function<void(const model::T_AgendaPerson&)> UpdateAgendaPerson;  // server role: database write
  Session* session = nullptr;                                    // congress session the commands drive
};

class Dispatcher {
 public:
  static constexpr std::chrono::seconds kRepeatWindow{5};

  Dispatcher(localcache::LocalCache& cache, StationView& view, gatelink::GateLinkSender& sender,
             const Clock& clock, DispatcherHooks hooks = {});

  void OnDeviceEventHandler(device::EventArgSource eventSource, device::EventArgType eventType,
                            const std::vector<device::SeatChangeEventArg>& seatInfos);
  // The handler to install as a producer's InvokeDeviceEventHandler.
  device::DeviceEventHandler Handler();

  // Applies a local check-in or check-out to the displays and the counts.
  void RefrushData(const localcache::PersonRef& cperson, bool IsCheckIn);
  void UpdatePersonCardNum(const std::string& cardnum);
  // One simulated check-in read (the report layout's test button).
  void TestCard();

  CardIssuing& Cards() { return cards_; }

  // A check-in or check-out relayed by the server gate (client role).
  void NetCheckInOne(bool IsCkeckIn, const std::string& APID);
  void NetRefrushData(const localcache::PersonRef& cperson, bool IsCheckIn);
  // A client gate's check-in or check-out (server role): applied and written to the database.
  void NetCheckInOneServer(bool IsCkeckIn, const std::string& APID);

 private:
  // Door branch for one event; false when the repeat filter ends the list.
  bool HandleDoorEvent(const device::SeatChangeEventArg& ev);
  void CheckIn(const localcache::PersonRef& person, const Time& now);
  void CheckOut(const localcache::PersonRef& person);
  // Packets from the server gate (this station is a client) and from client
  // gates (this station is the server gate).
  void HandleClientPacket(const device::SeatChangeEventArg& ev);
  void HandleServerPacket(const device::SeatChangeEventArg& ev);
  void CheckInStartCommand();
  void ArriveCountsCommand(const std::string& data);
  void MeetingEndCommand();
  void CongressCommand(const device::SeatChangeEventArg& ev);
  void ChangeProcess();
  void LoadAgenda(const std::string& agId);

  localcache::LocalCache& cache_;
  StationView& view_;
  gatelink::GateLinkSender& sender_;
  const Clock& clock_;
  DispatcherHooks hooks_;
  CardIssuing cards_;
  int64_t IndexCo = 0;  // guarded by cache_.mu
};

}  // namespace qiv::core
