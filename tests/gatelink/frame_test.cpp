// Gate link frames: check value, builders, parsing and the stream/datagram scans.
#include <gtest/gtest.h>

#include <random>

#include "gatelink/Compacket.h"
#include "gatelink/FrameScan.h"
#include "gatelink/GateFrame.h"

namespace qiv::gatelink {
namespace {

// Takes ints, so hex values and characters such as 'a' mix in one list without narrowing errors;
// the cast keeps the low 8 bits of each.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Complete frame as a sender would build it: MakeFrame leaves the two check bytes at 0 and
// FullCheckSum fills them in, so the order of the two calls matters.
Bytes Checked(uint8_t cmd, uint8_t cnst, std::string_view data) { return FullCheckSum(MakeFrame(cmd, cnst, data)); }

TEST(GateFrameTest, WorkedExamplesOfTheCheckValue) {
  struct Case {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"53", B({0x7E, 0x35, 0x00, 0x00, 0x00, 0x03, 0xC6})},
      {"48", B({0x7E, 0x30, 0x00, 0x00, 0x00, 0x03, 0x0A})},
      {"49 abc", B({0x7E, 0x31, 0x02, 0x00, 0x03, 0x61, 0x62, 0x63, 0xDF, 0x51})},
      {"113 123", B({0x7E, 0x71, 0x00, 0x00, 0x03, 0x31, 0x32, 0x33, 0xA3, 0x5A})},
      {"entry 255", B({0x7E, 0x31, 0x02, 0x00, 0x01, 0x9D, 0x76, 0x80})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes zeroed = c.frame;
    // The expected check bytes are cleared first, so a match below means that FullCheckSum worked
    // them out again from the rest of the frame.
    zeroed[zeroed.size() - 2] = zeroed[zeroed.size() - 1] = 0;
    EXPECT_EQ(FullCheckSum(zeroed), c.frame);
    EXPECT_TRUE(FrameCheckOk(c.frame));
    Bytes broken = c.frame;
    // One flipped bit is enough: for "49 abc" the last byte goes from 0x51 to 0x50 and the frame
    // must be refused.
    broken.back() ^= 1;
    EXPECT_FALSE(FrameCheckOk(broken));
  }
  // These lines pick cases by index, so the table's order matters. They tie the literal bytes to
  // what MakeFrame lays out.
  EXPECT_EQ(Checked(53, 0, ""), cases[0].frame);
  EXPECT_EQ(Checked(48, 0, ""), cases[1].frame);
  EXPECT_EQ(Checked(49, 2, "abc"), cases[2].frame);
  EXPECT_EQ(Checked(113, 0, "123"), cases[3].frame);
}

TEST(GateFrameTest, LengthBytesOfLongData) {
  // 300 is 0x012C, so LenH is 0x01 and LenL 0x2C. The size is 5 header bytes + 300 data bytes + 2
  // check bytes = 307.
  const Bytes frame = MakeFrame(52, 0, std::string(300, 'x'));
  ASSERT_EQ(frame.size(), 307u);
  EXPECT_EQ(frame[3], 0x01);
  EXPECT_EQ(frame[4], 0x2C);
  EXPECT_EQ(frame[5], 'x');
  EXPECT_EQ(frame[306], 0);  // check bytes left for FullCheckSum
}

TEST(GateFrameTest, GbkBothWays) {
  struct Case {
    std::string utf8, gbk;
  };
  const std::vector<Case> cases = {
      {"abc123", "abc123"},
      {"\xE4\xB8\xAD", "\xD6\xD0"},                   // 中
      {"ap-\xE5\xBC\xA0\xE4\xB8\x89", "ap-\xD5\xC5\xC8\xFD"},  // 张三
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(UTF8GBK(c.utf8), c.gbk);
    EXPECT_EQ(GBKToUTF8(Bytes(c.gbk.begin(), c.gbk.end())), c.utf8);
  }
  // This direction is all or nothing: text that cannot be converted gives nullopt, not a partial
  // string.
  EXPECT_EQ(UTF8GBK("\xFF\xFE"), std::nullopt);  // not UTF-8
  EXPECT_EQ(UTF8GBK("\xF0\x9F\x98\x80"), std::nullopt);  // 😀 has no GBK form

  // Bytes that are not GBK stay as they are, around the text that is.
  const std::vector<std::pair<Bytes, std::string>> invalid = {
      {B({0xFF, 'a'}), "\xFF" "a"},
      {B({'a', 0xD6}), "a\xD6"},                         // lead byte at the end
      {B({0xD6, ' ', 0xD6, 0xD0}), "\xD6 \xE4\xB8\xAD"},  // lead byte without its second byte
  };
  // In the last case 0xD6 cannot pair with the space after it, so it is kept alone, the space
  // survives and the following D6 D0 still becomes 中.
  for (const auto& [gbk, utf8] : invalid) EXPECT_EQ(GBKToUTF8(gbk), utf8);
}

TEST(CompacketTest, ParsesFramesAndRefusesWhatIsNotOne) {
  const Bytes abc = B({0x7E, 0x31, 0x02, 0x00, 0x03, 0x61, 0x62, 0x63, 0xDF, 0x51});
  // ChnlID and Addr come from the third and fourth parts of the address, the other fields from the
  // frame. The text form below is hex without leading zeros and leaves out the check bytes.
  Compacket p = CreatCMDPack("192.168.3.17", abc);
  EXPECT_EQ(p.CmdType, 1);
  EXPECT_EQ(p.ChnlID, 3);
  EXPECT_EQ(p.Addr, 17);
  EXPECT_EQ(p.Cmd, 0x31);
  EXPECT_EQ(p.Const, 2);
  EXPECT_EQ(p.LenH, 0);
  EXPECT_EQ(p.LenL, 3);
  EXPECT_EQ(p.Data, B({0x61, 0x62, 0x63}));
  EXPECT_EQ(p.IPAddress, "192.168.3.17");
  EXPECT_EQ(p.ToString(), "7E 31 2 0 3 61 62 63 ");

  EXPECT_TRUE(CreatCMDPack("10.0.0.1", Checked(48, 0, "")).Data.empty());  // 7-byte frame
  // Parts that are not numbers give 0; numbers are cut to 8 bits.
  p = CreatCMDPack("a.b.300.x", abc);
  // 300 - 256 = 44, while "x" gives 0. A bad address part does not stop the frame itself from
  // being parsed.
  EXPECT_EQ(p.ChnlID, 44);
  EXPECT_EQ(p.Addr, 0);
  EXPECT_EQ(p.Cmd, 0x31);

  const Compacket empty{};
  // A refusal shows as a default Compacket, not as an exception. In the last of these cases LenL
  // announces 9 data bytes and only 3 follow.
  EXPECT_EQ(CreatCMDPack("10.0.0.1", B({0x7E, 0x31, 0x02, 0x00})), empty);  // fewer than 5 bytes
  EXPECT_EQ(CreatCMDPack("10.0.0", abc), empty);                             // not dotted IPv4
  EXPECT_EQ(CreatCMDPack("10.0.0.1", B({0x7E, 0x31, 0x02, 0x00, 0x09, 0x61, 0x62, 0x63})), empty);  // cut short
}

// Runs a stream through the scan as a reader does: carry-over + each read.
struct StreamFeed {
  // Bytes the scan has not consumed yet; the next read is appended to them.
  Bytes carry;
  std::vector<Bytes> frames;
  void Read(ByteView bytes) {
    carry.insert(carry.end(), bytes.begin(), bytes.end());
    const ScanResult r = ScanStream(carry);
    // The frames are copied before the erase below, which shifts the bytes in carry that the scan
    // ran over.
    for (ByteView f : r.frames) frames.emplace_back(f.begin(), f.end());
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(r.consumed));
  }
};

TEST(FrameScanTest, StreamCases) {
  const Bytes f53 = Checked(53, 0, "");
  const Bytes f49 = Checked(49, 2, "abc");
  const Bytes f300 = Checked(52, 0, std::string(300, '|'));
  // 2304 = 9 * 256, one step above the highest LenH the scan accepts.
  Bytes lenH9 = Checked(52, 0, std::string(2304, 'a'));  // LenH 9: not a frame to the scan
  ASSERT_EQ(lenH9[3], 9);
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Bytes> frames;
    size_t carried;
  } cases[] = {
      {"two frames in one read", Concat({f53, f49}), {f53, f49}, 0},
      {"garbage before a frame", Concat({B({1, 2, 0x7E, 0x7E, 9}), f49}), {f49}, 0},
      {"300-byte data", f300, {f300}, 0},
      {"LenH above 8 skipped byte by byte", Concat({B({0x7E, 0x31, 0x02, 0x09, 0x00}), f53}), {f53}, 0},
      {"frame inside an unrecognised frame is found", Concat({B({0x7E, 0x31, 0x02, 0x09, 0x00}), f49, B({0, 0})}),
       {f49},
       2},
      {"3 bytes carried", B({0x7E, 0x35, 0x00}), {}, 3},
      {"short garbage tail carried", Concat({f53, B({1, 2, 3, 4, 5, 6})}), {f53}, 6},
      {"incomplete frame carried", Concat({f53, Bytes(f300.begin(), f300.begin() + 100)}), {f53}, 100},
  };
  // A tail shorter than the smallest frame (7 bytes) is carried even without a 0x7E in it, hence 6
  // for the garbage tail. The incomplete frame keeps its 100 of 307 bytes for the next read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFeed feed;
    feed.Read(c.input);
    EXPECT_EQ(feed.frames, c.frames);
    EXPECT_EQ(feed.carry.size(), c.carried);
  }
  StreamFeed big;
  big.Read(lenH9);
  EXPECT_TRUE(big.frames.empty());
}

TEST(FrameScanTest, EverySplitPointGivesTheSameFramesOnce) {
  const Bytes f53 = Checked(53, 0, "");
  const Bytes f300 = Checked(52, 0, std::string(300, '|'));
  const Bytes f49 = Checked(49, 3, "id-1");
  // The stray 7E 00 runs into f49, so read as a header it has LenH 0x31 = 49, above 8. It has to
  // be skipped without losing the real frame behind it.
  const Bytes stream = Concat({B({0x4F, 0x4B}), f53, f300, B({0x7E, 0x00}), f49});
  // Both ends are included, so one of the two reads is empty there. The stream has 2 + 7 + 307 + 2
  // + 11 = 329 bytes, which makes 330 cuts.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    StreamFeed feed;
    feed.Read(ByteView(stream).first(cut));
    feed.Read(ByteView(stream).subspan(cut));
    EXPECT_EQ(feed.frames, (std::vector<Bytes>{f53, f300, f49}));
    EXPECT_TRUE(feed.carry.empty());
  }
}

TEST(FrameScanTest, CarryOverStaysBoundedOnHostileInput) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  StreamFeed feed;
  size_t largest = 0;
  for (int read = 0; read < 2000; ++read) {
    Bytes chunk(rng() % 700);
    // About a quarter of the bytes start a possible frame; the others lie in 0 to 9, so LenH
    // values on both sides of the limit of 8 turn up.
    for (auto& b : chunk) b = rng() % 4 == 0 ? 0x7E : static_cast<uint8_t>(rng() % 10);
    feed.Read(chunk);
    largest = std::max(largest, feed.carry.size());
  }
  EXPECT_LT(largest, kMaxScannedFrame);
  // A peer that announces the longest frame and never sends the rest.
  StreamFeed stalled;
  // 0x08FF announces 2303 data bytes, 2310 for the whole frame. In a run of 0x7E, LenH reads as
  // 126, so no frame starts there.
  stalled.Read(Concat({B({0x7E, 0x34, 0x00, 0x08, 0xFF}), Bytes(5000, 0x7E)}));
  EXPECT_LT(stalled.carry.size(), kMaxScannedFrame);
}

TEST(IdListFramesTest, CutsTheListIntoFrameSizedParts) {
  struct Case {
    std::vector<std::string> ids;
    size_t max;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {{}, 100, {""}},
      {{"a", "b"}, 100, {"|a|b"}},
      {{"aa", "bb", "cc"}, 6, {"|aa|bb", "|cc"}},
      {{"aa", "toolongid", "bb"}, 6, {"|aa|bb"}},
  };
  // The limit counts the '|' before each id: "|aa|bb" fills 6, so "cc" opens a new part.
  // "|toolongid" needs 10 and is left out, after which "bb" still joins the open part. An empty
  // list gives one empty part, so front() is valid in each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts.front());
    EXPECT_EQ(IdListFrames(c.ids, c.max), c.parts);
  }
  // A real roster of 24-character ids does not fit into one frame.
  const auto parts = IdListFrames(std::vector<std::string>(320, std::string(24, 'f')));
  // 320 ids of 24 characters, each with its '|', make 8000 characters, so the four parts average
  // 2000.
  EXPECT_EQ(parts.size(), 4u);
  for (const auto& p : parts) EXPECT_LE(p.size(), kMaxFrameData);
}

TEST(FrameScanTest, DatagramDropsAnIncompleteTail) {
  const Bytes f113 = Checked(113, 0, "123");
  // The second copy lacks only its last check byte. Unlike a stream, a datagram has no later read
  // that could complete it, so just the first frame may come out.
  const Bytes datagram = Concat({f113, Bytes(f113.begin(), f113.end() - 1)});
  const auto frames = ScanDatagram(datagram);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Bytes(frames[0].begin(), frames[0].end()), f113);
}

}  // namespace
}  // namespace qiv::gatelink
