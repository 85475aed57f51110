/*
 * Turns a received frame and its sender's address into a Compacket, and prints one as hex text.
 * CreatCMDPack does its checks before it fills a field, so a rejected frame leaves no half-filled
 * packet.
 */
#include "gatelink/Compacket.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace qiv::gatelink {
namespace {

std::vector<std::string_view> SplitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1)
    parts.push_back(text.substr(start, dot - start));
  parts.push_back(text.substr(start));
  return parts;
}

// A decimal number cut to 8 bits; text that is not a number gives 0.
uint8_t AddressByte(std::string_view part) {
  // from_chars takes a minus sign but no plus, so a leading plus is removed first.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return 0;
  // Keeps the low 8 bits: 300 becomes 44.
  return static_cast<uint8_t>(value);
}

}  // namespace

std::string Compacket::ToString() const {
  std::string out = "7E ";
  auto add = [&out](uint8_t b) {
    // Room for the longest output: two hex digits, a blank and the terminating zero.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%x ", b);
    out += buf;
  };
  for (uint8_t b : {Cmd, Const, LenH, LenL}) add(b);
  for (uint8_t b : Data) add(b);
  return out;
}

Compacket CreatCMDPack(const std::string& reip, ByteView rcvBuff) {
  if (rcvBuff.size() < kFrameHeaderSize) return {};
  const auto parts = SplitDots(reip);
  if (parts.size() < 4) return {};
  // Length bytes 1 and 4 give n = 260, so at least 265 bytes are needed. A frame no longer than
  // kFrameOverhead skips that test and leaves Data empty.
  const size_t n = size_t{rcvBuff[3]} * 256 + rcvBuff[4];
  if (rcvBuff.size() > kFrameOverhead && rcvBuff.size() < kFrameHeaderSize + n) return {};

  Compacket p;
  p.CmdType = 1;
  p.ChnlID = AddressByte(parts[2]);
  p.Addr = AddressByte(parts[3]);
  p.Cmd = rcvBuff[1];
  p.Const = rcvBuff[2];
  p.LenH = rcvBuff[3];
  p.LenL = rcvBuff[4];
  if (rcvBuff.size() > kFrameOverhead) {
    const auto data = rcvBuff.subspan(kFrameHeaderSize, n);
    p.Data.assign(data.begin(), data.end());
  }
  p.IPAddress = reip;
  return p;
}

}  // namespace qiv::gatelink
