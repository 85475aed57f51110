// Pure door protocol: command frames, the cutter with the worked examples,
// the read assembly split at every byte, the repeat filter and the meaning of
// each frame for the event thread.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "door/DoorFrames.h"
#include "door/RecentFrames.h"
#include "door/SerialLine.h"

namespace qiv::door {
namespace {

using device::SeatChangeEventArg;

Bytes Hex(std::string_view s) { return ParseHex(s).value(); }

TEST(DoorFrames, CommandFramesByteForByte) {
  EXPECT_EQ(InitDoorFrame(), Hex("7E 00 00 00 00 7E"));
  EXPECT_EQ(DownLoadEStatusFrame(0xF0), Hex("7E 01 F0 00 00 7E"));
  EXPECT_EQ(SendBeepFrame(1), Hex("7E 09 01 00 00 7E"));
  EXPECT_EQ(HeartBeatFrame(), Hex("1B 00 05 FF FF 00 00 01 CA 79"));
  EXPECT_EQ(CardFrame(1, Hex("12345678")), Hex("7E 06 01 12 34 56 78 7E"));
  EXPECT_EQ(PassFrame(2), Hex("7E 02 02 00 00 7E"));
  EXPECT_EQ(StatusFrame(3), Hex("7E 05 03 00 00 7E"));
}

TEST(DoorFrames, CutterWorkedExamplesAndEdges) {
  struct Case {
    const char* name;
    const char* stream;
    std::vector<const char*> frames;
  } cases[] = {
      {"burst of two", "7E 06 01 12 34 56 78 7E 7E 05 03 00 00 7E",
       {"7E 06 01 12 34 56 78 7E", "7E 05 03 00 00 7E"}},
      {"inner flag too close", "7E 06 01 7E 12 34 7E", {"7E 06 01 7E 12 34 7E"}},
      {"too short", "7E 06 01 7E", {}},
      {"tail dropped", "7E 05 03 00 00 7E 7E 06 01", {"7E 05 03 00 00 7E"}},
      {"fragment without opening flag", "34 56 78 7E 7E 05 03 00 00 7E", {"34 56 78 7E 7E 05 03 00 00 7E"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> want;
    for (auto f : c.frames) want.push_back(Hex(f));
    EXPECT_EQ(CutFrames(Hex(c.stream)), want);
  }
}

TEST(DoorFrames, ValidityTest) {
  EXPECT_TRUE(IsValidFrame(Hex("7E 07 01 00 00 7E")));
  EXPECT_TRUE(IsValidFrame(Hex("7E 06 01 7E 12 34 7E")));
  EXPECT_FALSE(IsValidFrame(Hex("7E 06 01 7E")));
  EXPECT_FALSE(IsValidFrame(Hex("34 56 78 7E 7E 05 03 00 00 7E")));
  EXPECT_FALSE(IsValidFrame(Hex("7E 06 01 12 34 56")));
}

// The card frame followed by a status frame, delivered as two reads split at
// every byte. A short first read is carried over and cut together with the
// second; a first read of 6 or more is cut alone and its tail is lost, so the
// second read starts with a fragment.
TEST(DoorFrames, ReadAssemblySplitAtEveryByte) {
  const Bytes card = Hex("7E 06 01 12 34 56 78 7E");
  const Bytes status = Hex("7E 05 03 00 00 7E");
  Bytes stream = card;
  stream.insert(stream.end(), status.begin(), status.end());
  auto expected = [&](size_t k) -> std::vector<Bytes> {
    if (k < 6) return {card, status};
    if (k == 6) return {};                               // "78 7E 7E 05 03 00 00 7E" is rejected
    if (k == 7) return {Hex("7E 7E 05 03 00 00 7E")};  // valid shape, unknown command
    if (k == 8) return {card, status};
    return {card};  // the status frame's start is cut away, its short rest is carried over
  };
  for (size_t k = 1; k < stream.size(); ++k) {
    SCOPED_TRACE("split at " + std::to_string(k));
    ReadAssembler a;
    std::vector<Bytes> valid;
    for (auto part : {std::span(stream).first(k), std::span(stream).subspan(k)})
      for (auto& f : a.Feed(part))
        if (IsValidFrame(f)) valid.push_back(f);
    EXPECT_EQ(valid, expected(k));
  }
}

TEST(DoorFrames, CarryOverIsCapped) {
  ReadAssembler a;
  const Bytes five = Hex("01 02 03 04 05");
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(a.Feed(five).empty());
  EXPECT_EQ(a.CarryOver().size(), ReadAssembler::kCarryCap);
  // The newest bytes are the ones kept.
  a.Feed(Hex("7E 06 01"));
  EXPECT_EQ(a.CarryOver().size(), ReadAssembler::kCarryCap);
  EXPECT_EQ(Bytes(a.CarryOver().end() - 4, a.CarryOver().end()), Hex("05 7E 06 01"));
  a.Feed(Hex("7E 05 03 00 00 7E"));
  EXPECT_TRUE(a.CarryOver().empty());
}

TEST(DoorFrames, CardNumberText) {
  EXPECT_EQ(CardNumberText(Hex("7E 06 01 12 34 56 78 7E")), "123456787e");
  EXPECT_EQ(CardNumberText(Hex("7E 06 02 AB CD EF 7E")), "abcdef7e");
  EXPECT_EQ(CardNumberText(Hex("7E 06 01 00 0A 7E")).size(), 2u * (6 - 3));
}

TEST(RecentFramesTest, SameBytesPassOncePerFiveSeconds) {
  test::ManualClock clock;
  RecentFrames recent;
  const Time t0 = clock.Now();
  auto at = [&](double s) { return t0.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s))); };
  EXPECT_TRUE(recent.Admit("a", at(0)));
  EXPECT_TRUE(recent.Admit("b", at(1)));
  EXPECT_FALSE(recent.Admit("a", at(4.9)));  // a dropped frame does not renew the entry
  EXPECT_TRUE(recent.Admit("a", at(5.0)));
  EXPECT_FALSE(recent.Admit("b", at(5.9)));
  EXPECT_TRUE(recent.Admit("b", at(6.0)));
  EXPECT_EQ(recent.Size(), 2u);
  EXPECT_TRUE(recent.Admit("c", at(100)));
  EXPECT_EQ(recent.Size(), 1u);
}

// What one valid frame becomes on the event thread, with the remembered frame.
TEST(InterpretFrameTest, FramesToEvents) {
  struct Case {
    const char* name;
    const char* previous;
    const char* frame;
    bool event;
    int64_t type, value, extraInt;
    const char* card;
    bool remembered;  // the frame becomes previousBuffer
  } cases[] = {
      {"card in", "", "7E 06 01 12 34 56 78 7E", true, 4, 2, 1, "123456787e", false},
      {"card out", "", "7E 06 02 12 34 56 78 7E", true, 4, 2, 2, "123456787e", false},
      {"card odd direction", "", "7E 06 05 12 34 56 78 7E", true, 4, 2, 1, "123456787e", true},
      {"card equal to remembered", "7E 06 05 12 34 56 78 7E", "7E 06 05 12 34 56 78 7E", false, 0, 0, 0, "", true},
      {"pass in", "", "7E 02 01 00 00 7E", true, 4, 2, 1, "", false},
      {"pass out", "", "7E 02 02 00 00 7E", true, 4, 2, 2, "", false},
      {"pass without direction", "", "7E 02 00 00 00 7E", true, 4, 2, 0, "", true},
      {"status 3", "", "7E 05 03 00 00 7E", true, 0, 19, 3, "", true},
      {"status 1", "", "7E 05 01 00 00 7E", true, 0, 19, 1, "", false},
      {"status equal to remembered", "7E 05 03 00 00 7E", "7E 05 03 00 00 7E", true, 0, 19, 3, "", true},
      {"unknown command", "", "7E 07 01 00 00 7E", false, 0, 0, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes prev = Hex(c.previous);
    const Bytes frame = Hex(c.frame);
    auto r = InterpretFrame(frame, prev, "guid");
    ASSERT_EQ(r.has_value(), c.event);
    if (c.event) {
      EXPECT_EQ(r->type, c.type);
      ASSERT_EQ(r->events.size(), 1u);
      SeatChangeEventArg want;
      want.DeviceGUID = "guid";
      want.EventValue = c.value;
      want.Value_ExtraInt = c.extraInt;
      want.Value_ExtraStr = c.card;
      EXPECT_EQ(r->events[0], want);
    }
    EXPECT_EQ(prev == frame, c.remembered || EqualsByteArray(Hex(c.previous), frame));
  }
}

TEST(DoorFrames, ParseHex) {
  EXPECT_EQ(ParseHex("7e06 01"), (Bytes{0x7E, 0x06, 0x01}));
  EXPECT_FALSE(ParseHex("7e0").has_value());
  EXPECT_FALSE(ParseHex("zz").has_value());
  EXPECT_EQ(SpacedHex(Hex("7e0601")), "7E 06 01");
}

}  // namespace
}  // namespace qiv::door

namespace qiv::door {
namespace {

TEST(SerialLineTest, PortNamesBecomeDevicePaths) {
  EXPECT_EQ(SerialLine::DevicePath("/dev/pts/3"), "/dev/pts/3");
  EXPECT_EQ(SerialLine::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
}

TEST(SerialLineTest, OpenRefusesWhatCannotBeALine) {
  SerialLine line;
  EXPECT_TRUE(line.Open("", 9600));
  EXPECT_TRUE(line.Open("/dev/null", 0));  // no baud rate configured
  EXPECT_TRUE(line.Open("/dev/qiv-no-such-door", 9600));
  EXPECT_FALSE(line.IsOpen());
}

}  // namespace
}  // namespace qiv::door
