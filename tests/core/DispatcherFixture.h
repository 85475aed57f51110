// A dispatcher over a real cache with a recording gate link, a recording view
// and a manual clock.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Dispatcher.h"

namespace qiv::core::test {

struct RecordingSender : gatelink::GateLinkSender {
  std::vector<std::string> sent;  // "in:<id>" / "out:<id>" / other sends by name
  void SendToServerPersonCheckIn(const std::string& id, Reported reported = {}) override {
    sent.push_back("in:" + id);
    if (reported) reported();
  }
  void SendToServerPersonCheckOut(const std::string& id, Reported reported = {}) override {
    sent.push_back("out:" + id);
    if (reported) reported();
  }
  void SendToWithOutClientPersonCheckIn(const std::string& id, const std::string&) override {
    sent.push_back("relay-in:" + id);
  }
  void SendToWithOutClientPersonCheckOut(const std::string& id, const std::string&) override {
    sent.push_back("relay-out:" + id);
  }
  void ServerSendToApointClientCheckInStart(const std::string& ip) override { sent.push_back("start:" + ip); }
  void SendToClientPersonCheckIn(const std::string& ids, const std::string&) override { sent.push_back("ids:" + ids); }
};

struct RecordingView final : StationView {
  std::vector<std::string> images;
  std::vector<int64_t> counts;  // the last ShowCounts
  std::vector<CardTableRow> table;
  // -1 lasts until the first ShowCardTable call, so it cannot be confused with row or column 0.
  int64_t selectedRow = -1, selectedColumn = -1;
  void ShowCounts(int64_t s, int64_t a, int64_t n, int64_t l) override { counts = {s, a, n, l}; }
  void UpdateCurrentImg(const std::string& image) override { images.push_back(image); }
  void ShowCardTable(const std::vector<CardTableRow>& rows, int64_t row, int64_t column) override {
    table = rows;
    selectedRow = row;
    selectedColumn = column;
  }
};

inline model::T_AgendaPerson Attendee(const std::string& id, const std::string& card, int64_t votePower = 1) {
  model::T_AgendaPerson p;
  p.AP_ID = id;
  p.AP_VotePower = votePower;
  p.AP_StaffInfo.Edit().St_ViceCardNum = card;
  p.AP_StaffInfo.Edit().St_Image = "img/" + id + ".jpg";
  return p;
}

inline device::SeatChangeEventArg Read(const std::string& card, int64_t direction = device::kDirectionIn) {
  device::SeatChangeEventArg ev;
  ev.EventValue = device::kValueCardOrPass;
  ev.Value_ExtraInt = direction;
  ev.Value_ExtraStr = card;
  return ev;
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // C has vote power 0 and stays out of the counts: after A checks in, the view gets 2, 1, 1, 1
    // although three people are listed. Tests also rely on A being first, at ALLAPinfo.at(0).
    cache.Lock().ReplaceRoster({Attendee("A", "aa7e"), Attendee("B", "bb7e"), Attendee("C", "cc7e", 0)});
  }

  void Door(std::vector<device::SeatChangeEventArg> list) {
    dispatcher.OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, list);
  }
  // Each call is a list of its own. To test how one filtered read ends the reads behind it, pass
  // them together to the vector overload.
  void Door(const std::string& card, int64_t direction = device::kDirectionIn) { Door({Read(card, direction)}); }
  void Advance(double seconds) {
    // Nanosecond resolution keeps 4.999999999 s below the five-second limit.
    clock.Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  }
  localcache::PersonRef Person(const std::string& id) { return cache.Lock()->GetAgendaPersonByID(id); }
  // Card numbers leave on the sender thread: wait for it before reading staffUpdates.
  void SentCards() { dispatcher.Cards().WaitSent(); }

  localcache::LocalCache cache;
  RecordingSender sender;
  RecordingView view;
  qiv::test::ManualClock clock;
  int screenRuns = 0;
  std::vector<std::string> staffUpdates;  // St_ViceCardNum of each staff record sent
  DispatcherHooks hooks{[this](const auto&) { ++screenRuns; },
                        [this](const model::T_Staff& s) {
                          staffUpdates.push_back(s.ID + "=" + s.St_ViceCardNum);
                          return PostResult{};
                        }};
  Dispatcher dispatcher{cache, view, sender, clock, hooks};
};

}  // namespace qiv::core::test
