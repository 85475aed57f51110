#include "gatelink/GateFrame.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace qiv::gatelink {
namespace {

// The CRC-16/MODBUS table (reflected polynomial A001) except for entry 255,
// which the gates use as 8080; peers compute the same value, so it stays.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    table[i] = crc;
  }
  table[255] = 0x8080;
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

uint16_t Crc16(ByteView bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
  return crc;
}

}  // namespace

std::array<uint8_t, 2> CRCCheck12(ByteView bytes) {
  const uint16_t crc = Crc16(bytes);
  return {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
}

Bytes FullCheckSum(Bytes frame) {
  if (frame.size() < 2) return frame;
  const auto check = CRCCheck12(ByteView(frame).first(frame.size() - 2));
  frame[frame.size() - 2] = check[0];
  frame[frame.size() - 1] = check[1];
  return frame;
}

bool FrameCheckOk(ByteView frame) {
  if (frame.size() < 2) return false;
  const auto check = CRCCheck12(frame.first(frame.size() - 2));
  return check[0] == frame[frame.size() - 2] && check[1] == frame[frame.size() - 1];
}

Bytes MakeFrame(uint8_t cmd, uint8_t cnst, ByteView data) {
  const size_t n = data.size();
  Bytes frame(n + kFrameOverhead, 0);
  frame[0] = kFrameFlag;
  frame[1] = cmd;
  frame[2] = cnst;
  frame[3] = static_cast<uint8_t>(n / 256);
  frame[4] = static_cast<uint8_t>(n % 256);
  std::copy(data.begin(), data.end(), frame.begin() + kFrameHeaderSize);
  return frame;
}

Bytes MakeFrame(uint8_t cmd, uint8_t cnst, std::string_view data) {
  return MakeFrame(cmd, cnst, ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

namespace {

using Iconv = std::unique_ptr<void, int (*)(iconv_t)>;

Iconv OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  return Iconv(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd, iconv_close);
}

}  // namespace

std::optional<std::string> UTF8GBK(std::string_view utf8) {
  Iconv cd = OpenIconv("GBK", "UTF-8");
  if (!cd) return std::nullopt;
  std::string in(utf8);
  std::string out(in.size() * 2 + 4, '\0');  // GBK never needs more than 2 bytes per UTF-8 byte
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  if (iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::string GBKToUTF8(ByteView gbk) {
  std::string in(gbk.begin(), gbk.end());
  Iconv cd = OpenIconv("UTF-8", "GBK");
  if (!cd) return in;
  std::string out(in.size() * 3 + 4, '\0');  // a GBK byte never needs more than 3 UTF-8 bytes
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0 && iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    // Not GBK (or a lead byte at the very end): keep the byte and go on behind it.
    *outPtr++ = *inPtr++;
    --inLeft;
    --outLeft;
  }
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace qiv::gatelink
