// The door controller over a real pseudo-terminal: the open sequence, frames
// to events, the repeat filter, split and broken reads, closing and reopening,
// a door that disappears, and the virtual door program driving a station.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <set>

#include "../core/DispatcherFixture.h"
#include "PtyDoor.h"
#include "TestSupport.h"
#include "core/Station.h"
#include "door/QivCheckInDeviceController.h"

namespace qiv::door::test {
namespace {

using core::test::RecordingSender;
using ::testing::ElementsAre;

void WriteConfig(const qiv::test::TempDir& dir, const std::string& portName) {
  dir.Write("Config.ini", "[CheckInDoor]\nPortName = " + portName + "\nBaudRate = 9600\nParityMode = 2\n");
}

Bytes Joined(const std::vector<Pty::Chunk>& chunks) {
  Bytes all;
  for (auto& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  return all;
}

class DoorPtyTest : public ::testing::Test {
 protected:
  DoorPtyTest() {
    WriteConfig(dir, pty.path());
    door.SetInvokeDeviceEventHandler(recorder.Handler());
  }

  qiv::test::TempDir dir;
  Pty pty;
  qiv::test::ManualClock clock;
  EventRecorder recorder;
  QivCheckInDeviceController door{dir.path(), clock};
};

// Frame k (from 0) cannot be read before k × 10 ms after OpenDevice began,
// however late the test's own reads are.
TEST_F(DoorPtyTest, OpenSendsInitStatusAndBeepInOrderTenMsApart) {
  auto collected = std::async(std::launch::async, [&] { return pty.Collect(300ms); });
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(door.OpenDevice());
  auto chunks = collected.get();
  EXPECT_EQ(Joined(chunks), *ParseHex("7E 00 00 00 00 7E 7E 01 F0 00 00 7E 7E 09 01 00 00 7E"));
  size_t received = 0;
  for (const auto& c : chunks) {
    received += c.bytes.size();
    const size_t lastFrame = (received - 1) / 6;  // the frame whose bytes end in this chunk
    EXPECT_GE(c.at - begin, lastFrame * 10ms) << "frame " << lastFrame;
  }

  ASSERT_TRUE(door.CloseDevice());
  EXPECT_EQ(Joined(pty.Collect(100ms)), SendBeepFrame(1));
}

TEST_F(DoorPtyTest, FramesBecomeEventsAndRepeatsWithinFiveSecondsAreDropped) {
  ASSERT_TRUE(door.OpenDevice());
  pty.Send("7E 06 01 12 34 56 78 7E");
  auto calls = recorder.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source, device::kSourceDoor);
  EXPECT_EQ(calls[0].type, device::kTypeDoorCard);
  ASSERT_EQ(calls[0].events.size(), 1u);
  EXPECT_EQ(calls[0].events[0].Value_ExtraStr, "123456787e");
  EXPECT_EQ(calls[0].events[0].Value_ExtraInt, 1);

  clock.Advance(4900ms);
  pty.Send("7E 06 01 12 34 56 78 7E");
  EXPECT_EQ(recorder.WaitFor(2, 300ms).size(), 1u);
  clock.Advance(100ms);  // 5 s after the first
  pty.Send("7E 06 01 12 34 56 78 7E");
  EXPECT_EQ(recorder.WaitFor(2).size(), 2u);

  pty.Send("7E 05 03 00 00 7E");
  calls = recorder.WaitFor(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].type, device::kTypeDoorStatus);
  EXPECT_EQ(calls[2].events.at(0).EventValue, device::kValueDoorStatus);
  EXPECT_EQ(calls[2].events.at(0).Value_ExtraInt, 3);
}

// The reader side's 5-second rule is elapsed time, whatever the wall clock does.
TEST_F(DoorPtyTest, RepeatFilterIgnoresStepsOfTheWallClock) {
  ASSERT_TRUE(door.OpenDevice());
  pty.Send("7E 06 01 12 34 56 78 7E");
  ASSERT_EQ(recorder.WaitFor(1).size(), 1u);
  clock.Set(clock.Now().Add(-std::chrono::hours(2)));
  clock.Advance(5s);
  pty.Send("7E 06 01 12 34 56 78 7E");
  ASSERT_EQ(recorder.WaitFor(2).size(), 2u);
  clock.Set(clock.Now().Add(std::chrono::hours(2)));
  pty.Send("7E 06 01 12 34 56 78 7E");
  EXPECT_EQ(recorder.WaitFor(3, 300ms).size(), 2u);
}

// A card frame split in two reads at every byte, and one sent a byte at a
// time: each reaches the handler exactly once, as soon as its last byte is in.
TEST_F(DoorPtyTest, SplitCardReadsArriveOnceWithoutDelay) {
  ASSERT_TRUE(door.OpenDevice());
  size_t expected = 0;
  auto sendInParts = [&](const Bytes& frame, const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
      pty.Send(Bytes(frame.begin() + from, frame.begin() + cut));
      std::this_thread::sleep_for(30ms);  // each part is a read of its own
      from = cut;
    }
    pty.Send(Bytes(frame.begin() + from, frame.end()));
    const auto sent = std::chrono::steady_clock::now();
    auto calls = recorder.WaitFor(++expected, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 200ms);
    ASSERT_EQ(calls.size(), expected);
    EXPECT_EQ(calls.back().events.at(0).Value_ExtraStr, HexText(std::span(frame).subspan(3)));
  };
  for (uint8_t k = 1; k < 8; ++k) {
    SCOPED_TRACE("split at " + std::to_string(k));
    sendInParts(CardFrame(1, std::vector<uint8_t>{0x10, k, 0x20}), {k});
  }
  const Bytes bytewise = CardFrame(1, std::vector<uint8_t>{0x30, 0x31, 0x32});
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < bytewise.size(); ++i) everyByte.push_back(i);
  sendInParts(bytewise, everyByte);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.WaitFor(expected + 1, 0ms).size(), expected);  // nothing twice
}

TEST_F(DoorPtyTest, BrokenAndUnknownFramesYieldNothing) {
  ASSERT_TRUE(door.OpenDevice());
  pty.Send("01 02 03 78 7E 00");  // no opening flag: dropped
  std::this_thread::sleep_for(50ms);
  pty.Send("7E 07 01 00 00 7E");  // unknown command
  std::this_thread::sleep_for(50ms);
  pty.Send("7E 06 02 AB CD 7E");
  auto calls = recorder.WaitFor(1);
  std::this_thread::sleep_for(100ms);
  calls = recorder.WaitFor(2, 0ms);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].events.at(0).Value_ExtraStr, "abcd7e");
  EXPECT_EQ(calls[0].events.at(0).Value_ExtraInt, 2);
}

// Door byte streams with noise, each step a read of its own: every card whose
// bytes arrive whole is reported, once, however the noise before it ended.
TEST_F(DoorPtyTest, NoiseNeverCostsACardWhoseBytesArriveWhole) {
  struct Step {
    std::chrono::milliseconds after;  // station time since the step before
    const char* bytes;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> cards;
  } cases[] = {
      {"stale fragment, card 1 s later", {{0ms, "7E 12 34 56 78 9A BC"}, {1s, "7E 06 01 12 34 56 78 7E"}},
       {"123456787e"}},
      {"stale fragment, card 2 s later", {{0ms, "7E 12 34 56 78 9A BC"}, {2s, "7E 06 01 12 34 56 79 7E"}},
       {"123456797e"}},
      {"fragment, card right after", {{0ms, "7E 12 34 56 78 9A BC"}, {0ms, "7E 06 01 12 34 56 7A 7E"}},
       {"1234567a7e"}},
      {"card start, whole card right after", {{0ms, "7E 06 01 AA"}, {0ms, "7E 06 01 11 22 33 44 7E"}},
       {"112233447e"}},
      {"stale card start, noise and card", {{0ms, "7E 06 01 12 34"}, {1s, "00 7E 06 01 AB CD EF 01 7E"}},
       {"abcdef017e"}},
      {"noise inside one read", {{0ms, "7E 06 01 11 11 7E 12 7E 34 56 78 9A 7E 06 02 22 22 7E 99"}},
       {"11117e", "22227e"}},
      {"noise without flags", {{0ms, "00 FF 12"}, {0ms, "7E 06 02 33 33 7E"}}, {"33337e"}},
  };
  ASSERT_TRUE(door.OpenDevice());
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.Advance(6s);  // past the repeat window and any partial frame of the case before
    for (const Step& step : c.steps) {
      clock.Advance(step.after);
      pty.Send(step.bytes);
      std::this_thread::sleep_for(40ms);  // read before the next step is written
    }
    expected.insert(expected.end(), c.cards.begin(), c.cards.end());
    const auto calls = recorder.WaitFor(expected.size(), 1s);
    std::vector<std::string> cards;
    for (const auto& call : calls) cards.push_back(call.events.at(0).Value_ExtraStr);
    EXPECT_EQ(cards, expected);
    expected = cards;  // the next case is judged on its own
  }
}

// 120 card reads 0.3 s apart, each after a burst of random noise.
TEST_F(DoorPtyTest, EveryReadAfterRandomNoiseIsReported) {
  std::mt19937 random(24);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 12), flagChance(0, 5);
  ASSERT_TRUE(door.OpenDevice());
  std::vector<std::string> sent;
  for (uint16_t k = 0; k < 120; ++k) {
    Bytes noise(static_cast<size_t>(length(random)));
    for (uint8_t& b : noise) b = flagChance(random) == 0 ? kFlag : static_cast<uint8_t>(byte(random));
    clock.Advance(300ms);
    pty.Send(noise);
    std::this_thread::sleep_for(20ms);
    const Bytes card = CardFrame(1, std::vector<uint8_t>{0x40, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)});
    pty.Send(card);
    std::this_thread::sleep_for(20ms);
    sent.push_back(HexText(std::span(card).subspan(3)));
  }
  recorder.WaitFor(1000, 1s);
  std::set<std::string> reported;
  for (const auto& call : recorder.WaitFor(0, 0ms))
    for (const auto& e : call.events) reported.insert(e.Value_ExtraStr);
  size_t lost = 0;
  for (const std::string& card : sent) lost += reported.count(card) == 0;
  EXPECT_EQ(lost, 0u);
}

TEST_F(DoorPtyTest, MissingPortFailsAndStartsNoThread) {
  qiv::test::TempDir other;
  WriteConfig(other, "/dev/qiv-no-such-door");
  QivCheckInDeviceController missing(other.path(), clock);
  const size_t before = ThreadCount();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.OpenDevice());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("打开串口驱动报错:\n"), std::string::npos);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_TRUE(missing.CloseDevice());  // never opened: success
}

TEST_F(DoorPtyTest, CloseAndReopenManyTimes) {
  const size_t before = ThreadCount();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    door.InitControllerBusnissInfo();
    ASSERT_TRUE(door.OpenDevice());
    EXPECT_EQ(ThreadCount(), before + 2);
    pty.Send(CardFrame(1, std::vector<uint8_t>{0x10, static_cast<uint8_t>(i)}));
    EXPECT_EQ(recorder.WaitFor(i + 1).size(), static_cast<size_t>(i + 1));
    ASSERT_TRUE(door.CloseDevice());
    EXPECT_EQ(ThreadCount(), before);
  }
  // Opening an open door restarts it rather than adding a second reader.
  ASSERT_TRUE(door.OpenDevice());
  ASSERT_TRUE(door.OpenDevice());
  EXPECT_EQ(ThreadCount(), before + 2);
}

TEST_F(DoorPtyTest, DoorThatDisappearsEndsTheReader) {
  const size_t before = ThreadCount();
  ASSERT_TRUE(door.OpenDevice());
  pty.Hangup();
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == before + 1; })) << "the reader thread ends on hang-up";
  EXPECT_TRUE(door.CloseDevice());
  EXPECT_EQ(ThreadCount(), before);
}

// The session closes the door from inside the dispatcher, holding the state
// lock, while the door's event thread may be waiting for that lock.
TEST(DoorWithDispatcher, CloseWhileACardWaitsForTheStateLock) {
  qiv::test::TempDir dir;
  Pty pty;
  WriteConfig(dir, pty.path());
  qiv::test::ManualClock clock;
  localcache::LocalCache cache;
  cache.Lock().ReplaceRoster({core::test::Attendee("A", "123456787e")});
  // Counted where this thread can read it while the door's thread reports.
  struct CountingSender final : RecordingSender {
    std::atomic<int> checkIns{0};
    void SendToServerPersonCheckIn(const std::string&, Reported reported) override {
      ++checkIns;
      if (reported) reported();
    }
  } sender;
  NullView view;
  core::Dispatcher dispatcher(cache, view, sender, clock);
  auto door = std::make_unique<QivCheckInDeviceController>(dir.path(), clock);
  door->SetInvokeDeviceEventHandler(dispatcher.Handler());
  ASSERT_TRUE(door->OpenDevice());

  auto state = cache.Lock();
  pty.Send("7E 06 01 12 34 56 78 7E");
  std::this_thread::sleep_for(200ms);  // the card is now waiting for the lock
  auto closed = std::async(std::launch::async, [&] { return door->CloseDevice(); });
  const bool finished = closed.wait_for(5s) == std::future_status::ready;
  state.Unlock();
  ASSERT_TRUE(finished) << "closing waited for the event thread";
  EXPECT_TRUE(closed.get());
  EXPECT_TRUE(Eventually([&] { return sender.checkIns == 1; }));
  door.reset();  // joins the event thread that was left to finish
}

TEST(DoorSim, DrivesAStationDoor) {
  const auto sim = qiv::test::BinaryDir() / "tools/door-sim/qiv-door-sim";
  ASSERT_TRUE(std::filesystem::exists(sim)) << sim;
  Child door(sim, {});
  auto path = door.ReadLine();
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->rfind("/dev/", 0), 0u) << *path;

  qiv::test::TempDir dir;
  WriteConfig(dir, *path);
  qiv::test::ManualClock clock;
  localcache::LocalCache cache;
  cache.Lock().ReplaceRoster({core::test::Attendee("A", "123456787e")});
  RecordingSender sender;
  NullView view;
  core::Dispatcher dispatcher(cache, view, sender, clock);
  QivCheckInDeviceController controller(dir.path(), clock);
  controller.SetInvokeDeviceEventHandler(dispatcher.Handler());
  ASSERT_TRUE(controller.OpenDevice());
  EXPECT_EQ(door.ReadUntil("recv"), "recv init 7E 00 00 00 00 7E");
  EXPECT_EQ(door.ReadUntil("recv"), "recv status 7E 01 F0 00 00 7E");
  EXPECT_EQ(door.ReadUntil("recv"), "recv beep 7E 09 01 00 00 7E");

  auto sent = [&] {
    const auto held = cache.Lock();
    return sender.sent;
  };
  door.WriteLine("in 12345678");
  EXPECT_TRUE(Eventually([&] { return sent().size() == 1; }));
  clock.Advance(5s);
  door.WriteLine("out 12345678");
  EXPECT_TRUE(Eventually([&] { return sent().size() == 2; }));
  EXPECT_THAT(sent(), ElementsAre("in:A", "out:A"));
  EXPECT_EQ(cache.Lock()->GetAgendaPersonByID("A")->AP_CheckState, 0);
}

// A view that holds the card being handled (its counts take a while) and
// records whether the station still reached it after Stop() returned.
class SlowView final : public StationView {
 public:
  void ShowCounts(int64_t, int64_t, int64_t, int64_t) override {
    handling = true;
    std::this_thread::sleep_for(400ms);
  }
  void UpdateCurrentImg(const std::string&) override {
    images++;
    if (stopped) reachedAfterStop = true;
  }
  std::atomic<bool> handling{false}, stopped{false}, reachedAfterStop{false};
  std::atomic<int> images{0};
};

struct NoPusher final : screen::ScreenPusher {
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap&, const std::string&) override {}
};

// Two stations in one process, each stopped while its door's event thread is
// in the middle of a card: Stop() returns only when that card is through, and
// afterwards no thread of the station runs or reaches it.
TEST(StationStop, TwoStationsStoppedWhileACardIsBeingHandled) {
  const size_t threadsBefore = ThreadCount();
  struct Gate {
    Pty pty;
    qiv::test::TempDir dir;
    SlowView view;
    NoPusher pusher;
    std::unique_ptr<core::Station> station;
  };
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < 2; ++i) {
    auto g = std::make_unique<Gate>();
    g->dir.Write("Config.ini", "[CheckInDoor]\nPortName = " + g->pty.path() + "\nBaudRate = 9600\nDoorName = door-" +
                                   std::to_string(i) + "\n[SeverData]\nServerIP = 127.0.0.1\n");
    core::StationOptions options;
    options.workDir = g->dir.path();
    options.localIp = "127.0.0.1";
    options.apiPort = qiv::test::FreeTcpPort();
    g->station = std::make_unique<core::Station>(options, g->view, g->pusher);
    g->station->Cache().Lock().ReplaceRoster({core::test::Attendee("A", "123456787e")});
    ::testing::internal::CaptureStdout();
    g->station->Lifecycle().OpenDevice();
    ::testing::internal::GetCapturedStdout();
    gates.push_back(std::move(g));
  }
  for (auto& g : gates) g->pty.Send("7E 06 01 12 34 56 78 7E");
  for (auto& g : gates) ASSERT_TRUE(Eventually([&] { return g->view.handling.load(); }));

  for (auto& g : gates) {
    g->station->Stop();
    g->view.stopped = true;
    EXPECT_EQ(g->view.images, 1) << "the card in hand was finished before Stop() returned";
  }
  EXPECT_EQ(ThreadCount(), threadsBefore);
  std::this_thread::sleep_for(300ms);
  for (auto& g : gates) {
    EXPECT_FALSE(g->view.reachedAfterStop);
    g->station.reset();
  }
}

}  // namespace
}  // namespace qiv::door::test
