#include "core/Dispatcher.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include "common/Guard.h"
#include "common/Lists.h"
#include "common/Out.h"

namespace qiv::core {

using device::SeatChangeEventArg;
using localcache::PersonRef;

namespace {
constexpr std::array<const char*, 7> kTestCards{"123", "234", "345", "456", "567", "678", "789"};
}

Dispatcher::Dispatcher(localcache::LocalCache& cache, StationView& view, gatelink::GateLinkSender& sender,
                       const Clock& clock, DispatcherHooks hooks)
    : cache_(cache),
      view_(view),
      sender_(sender),
      clock_(clock),
      hooks_(std::move(hooks)),
      cards_(cache.mu, view, hooks_.UpdateStaffInfo) {}

device::DeviceEventHandler Dispatcher::Handler() {
  return [this](device::EventArgSource s, device::EventArgType t, const std::vector<SeatChangeEventArg>& list) {
    OnDeviceEventHandler(s, t, list);
  };
}

void Dispatcher::OnDeviceEventHandler(device::EventArgSource eventSource, device::EventArgType eventType,
                                      const std::vector<SeatChangeEventArg>& seatInfos) {
  std::lock_guard lock(cache_.mu);
  // A failure in these steps ends the list; the lock is released either way.
  Guard("OnDeviceEventHandler", [&] {
    for (const auto& ev : seatInfos) {
      switch (eventSource) {
        case device::kSourceDoor:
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
  if (cards_.IsStartCard) {
    UpdatePersonCardNum(card);
    return true;
  }
  const Time now = clock_.Now();
  if (auto it = cache_.LastCardTime.find(card);
      it != cache_.LastCardTime.end() && now.Sub(it->second) < kRepeatWindow)
    return false;
  // Stored before the lookup, so an unknown card is held back for 5 s as well.
  cache_.LastCardTime[card] = now;
  OutLine(card);
  PersonRef person = cache_.GetAgendaPersonByCardNum(card);
  if (!person) return true;
  if (ev.Value_ExtraInt == device::kDirectionIn) {
    CheckIn(person, now);
  } else if (ev.Value_ExtraInt == device::kDirectionOut) {
    CheckOut(person);
  }
  return true;
}

void Dispatcher::CheckIn(const PersonRef& person, const Time& now) {
  if (person->AP_CheckState != 1) {
    person->AP_CheckState = 1;
    person->AP_CheckInTime = now;
    for (auto& copy : cache_.ALLAPinfo)
      if (copy.AP_ID == person->AP_ID) copy.AP_CheckState = 1;
  }
  cache_.Currentreportper = person;
  if (!IsContain(cache_.CArrivePersonsID, person->AP_ID) && person->AP_VotePower == 1)
    cache_.CArrivePersonsID.push_back(person->AP_ID);
  RefrushData(person, true);
  sender_.SendToServerPersonCheckIn(person->AP_ID);
}

void Dispatcher::CheckOut(const PersonRef& person) {
  person->AP_CheckState = 0;
  if (IsContain(cache_.CArrivePersonsID, person->AP_ID))
    cache_.CArrivePersonsID = Remove(std::move(cache_.CArrivePersonsID), person->AP_ID);
  RefrushData(person, false);
  sender_.SendToServerPersonCheckOut(person->AP_ID);
}

void Dispatcher::RefrushData(const PersonRef& cperson, bool IsCheckIn) {
  Guard("RefrushData", [&] {
    if (!cperson) throw std::invalid_argument("no attendee");
    std::lock_guard lock(cache_.mu);
    cache_.CurrentPerson = cperson;
    if (IsCheckIn) {
      cperson->AP_CheckState = 1;
    } else {
      cperson->AP_CheckState = 0;
      cperson->AP_CheckOutTime = clock_.Now();
    }
    cache_.UpdateStatisticsNumShow(view_);
    view_.UpdateCurrentImg(cperson->AP_StaffInfo.St_Image);
    if (hooks_.OnChangeProcess) hooks_.OnChangeProcess();
  });
}

void Dispatcher::UpdatePersonCardNum(const std::string& cardnum) {
  Guard("UpdatePersonCardNum", [&] { cards_.UpdatePersonCardNum(cardnum); });
}

void Dispatcher::TestCard() {
  Guard("TestCard", [&] {
    SeatChangeEventArg ev;
    {
      std::lock_guard lock(cache_.mu);
      if (IndexCo >= static_cast<int64_t>(cache_.AllPerson.size()) - 1) IndexCo = 0;
      ev.Value_ExtraStr = kTestCards.at(IndexCo % kTestCards.size());
      ev.Value_ExtraInt = device::kDirectionIn;
      ++IndexCo;
    }
    OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {ev});
  });
}

void Dispatcher::HandleClientPacket(const SeatChangeEventArg&) {}

void Dispatcher::HandleServerPacket(const SeatChangeEventArg&) {}

}  // namespace qiv::core
