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
using namespace std::chrono_literals;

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
      {"fragment without opening flag skipped", "34 56 78 7E 7E 05 03 00 00 7E", {"7E 05 03 00 00 7E"}},
      {"unknown command kept", "7E 07 01 00 00 7E", {"7E 07 01 00 00 7E"}},
      {"noise closed by the card's opening flag", "7E 12 34 56 78 9A 7E 06 01 12 34 56 78 7E",
       {"7E 12 34 56 78 9A 7E", "7E 06 01 12 34 56 78 7E"}},
      {"noise with a flag before the card", "7E 12 7E 06 01 12 34 56 78 7E", {"7E 06 01 12 34 56 78 7E"}},
      {"noise without flag between frames", "7E 05 03 00 00 7E 11 22 33 7E 06 02 AB CD 7E",
       {"7E 05 03 00 00 7E", "7E 06 02 AB CD 7E"}},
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
// every byte, and as one read per byte: both frames come out exactly once, the
// card frame as soon as its closing flag has arrived.
const MonoTime t0{std::chrono::hours(1)};

TEST(DoorFrames, ReadAssemblySplitAnywhere) {
  const Bytes card = Hex("7E 06 01 12 34 56 78 7E");
  const Bytes status = Hex("7E 05 03 00 00 7E");
  Bytes stream = card;
  stream.insert(stream.end(), status.begin(), status.end());
  for (size_t k = 1; k < stream.size(); ++k) {
    SCOPED_TRACE("split at " + std::to_string(k));
    ReadAssembler a;
    std::vector<Bytes> frames = a.Feed(std::span(stream).first(k), t0);
    if (k >= card.size()) EXPECT_EQ(frames, std::vector<Bytes>{card});  // complete in the first read
    for (auto& f : a.Feed(std::span(stream).subspan(k), t0)) frames.push_back(f);
    EXPECT_EQ(frames, (std::vector<Bytes>{card, status}));
    EXPECT_TRUE(a.CarryOver().empty());
  }
  ReadAssembler bytewise;
  for (size_t i = 0; i < stream.size(); ++i) {
    const std::vector<Bytes> frames = bytewise.Feed(std::span(stream).subspan(i, 1), t0);
    if (i == card.size() - 1) EXPECT_EQ(frames, std::vector<Bytes>{card});
    else if (i == stream.size() - 1) EXPECT_EQ(frames, std::vector<Bytes>{status});
    else EXPECT_TRUE(frames.empty()) << i;
  }
}

// Bytes after the last frame that do not start a frame are dropped; a tail
// that starts with 7E but never closes is dropped once it outgrows the cap.
TEST(DoorFrames, CarryOverKeepsOnlyAFrameStillArriving) {
  ReadAssembler a;
  EXPECT_TRUE(a.Feed(Hex("01 02 03 04 05"), t0).empty());  // short: carried over
  EXPECT_EQ(a.CarryOver(), Hex("01 02 03 04 05"));
  EXPECT_TRUE(a.Feed(Hex("06 07"), t0).empty());  // processed, no frame start: dropped
  EXPECT_TRUE(a.CarryOver().empty());
  EXPECT_EQ(a.Feed(Hex("7E 05 03 00 00 7E 01 02 7E 06"), t0), std::vector<Bytes>{Hex("7E 05 03 00 00 7E")});
  EXPECT_EQ(a.CarryOver(), Hex("7E 06"));  // "01 02" is noise; "7E 06" may open a frame
  EXPECT_TRUE(a.Feed(Hex("01 00 00 00"), t0).empty());
  EXPECT_EQ(a.CarryOver(), Hex("7E 06 01 00 00 00"));
  const Bytes filler(ReadAssembler::kCarryCap, 0x01);
  a.Feed(filler, t0);
  EXPECT_TRUE(a.CarryOver().empty());
  EXPECT_EQ(a.Feed(Hex("7E 05 03 00 00 7E"), t0), std::vector<Bytes>{Hex("7E 05 03 00 00 7E")});
}

// A partial frame left by noise is dropped when the line was quiet longer
// than a frame takes, or when the next read opens with a whole door frame;
// a frame whose parts follow each other closely is still put together.
TEST(DoorFrames, StaleOrOvertakenPartialFrameIsDropped) {
  using std::chrono::milliseconds;
  const milliseconds lifetime = std::chrono::duration_cast<milliseconds>(PartialFrameLifetime(9600));
  EXPECT_GE(lifetime, milliseconds(90));
  EXPECT_LE(lifetime, milliseconds(110));
  EXPECT_GT(PartialFrameLifetime(1200), PartialFrameLifetime(9600));
  struct Read {
    milliseconds after;  // since the read before
    const char* bytes;
  };
  const struct {
    const char* name;
    std::vector<Read> reads;
    std::vector<const char*> frames;
  } cases[] = {
      {"stale fragment, card 1 s later", {{0ms, "7E 12 34 56 78 9A BC"}, {1000ms, "7E 06 01 12 34 56 78 7E"}},
       {"7E 06 01 12 34 56 78 7E"}},
      {"fragment overtaken at once", {{0ms, "7E 12 34 56 78 9A BC"}, {1ms, "7E 06 01 12 34 56 78 7E"}},
       {"7E 06 01 12 34 56 78 7E"}},
      {"card start overtaken by a whole card", {{0ms, "7E 06 01 AA"}, {1ms, "7E 06 01 11 22 33 44 7E"}},
       {"7E 06 01 11 22 33 44 7E"}},
      {"stale card start, noise, then a card", {{0ms, "7E 06 01 12 34"}, {1000ms, "00 7E 06 01 AB CD EF 01 7E"}},
       {"7E 06 01 AB CD EF 01 7E"}},
      {"split card within the lifetime", {{0ms, "7E 06 01 12"}, {50ms, "34 56 78 7E"}}, {"7E 06 01 12 34 56 78 7E"}},
      {"card end and a status frame", {{0ms, "7E 06 01 12 34 56 78"}, {1ms, "7E 7E 05 03 00 00 7E"}},
       {"7E 06 01 12 34 56 78 7E", "7E 05 03 00 00 7E"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAssembler a;
    MonoTime now = t0;
    std::vector<Bytes> got;
    for (const Read& r : c.reads) {
      now += r.after;
      for (Bytes& f : a.Feed(Hex(r.bytes), now))
        if (IsDoorFrame(f)) got.push_back(std::move(f));
    }
    std::vector<Bytes> want;
    for (auto f : c.frames) want.push_back(Hex(f));
    EXPECT_EQ(got, want);
  }
}

TEST(DoorFrames, CardNumberText) {
  EXPECT_EQ(CardNumberText(Hex("7E 06 01 12 34 56 78 7E")), "123456787e");
  EXPECT_EQ(CardNumberText(Hex("7E 06 02 AB CD EF 7E")), "abcdef7e");
  EXPECT_EQ(CardNumberText(Hex("7E 06 01 00 0A 7E")).size(), 2u * (6 - 3));
}

TEST(RecentFramesTest, SameBytesPassOncePerFiveSeconds) {
  test::ManualClock clock;
  RecentFrames recent;
  const MonoTime t0 = clock.Monotonic();
  auto at = [&](double s) { return t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s)); };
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
