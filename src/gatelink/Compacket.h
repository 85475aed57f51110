// Compacket: one parsed gate link frame with its sender, as readers hand it
// to the controller's event thread.
#pragma once

#include <cstdint>
#include <string>

#include "gatelink/GateFrame.h"

namespace qiv::gatelink {

struct Compacket {
  uint8_t CmdType = 0;
  uint8_t ChnlID = 0;  // third number of the sender's IPv4 address
  uint8_t Addr = 0;    // fourth number of the sender's IPv4 address
  uint8_t Cmd = 0;
  uint8_t Const = 0;
  uint8_t ACmdData1 = 0;
  uint8_t ACmdData2 = 0;
  uint8_t ACmdData3 = 0;
  uint8_t ACmdData4 = 0;
  uint8_t LenH = 0;
  uint8_t LenL = 0;
  int64_t DataLength = 0;
  Bytes Data;
  std::string IPAddress;  // dotted sender address, without port
  std::string SocketID;

  // "7E " then Cmd, Const, LenH, LenL and each data byte in lower-case hex
  // without leading zeros, each followed by one blank.
  std::string ToString() const;
  friend bool operator==(const Compacket&, const Compacket&) = default;
};

// Parses one frame received from `reip` (dotted IPv4, no port). Fewer than 5
// bytes, a sender that is not dotted IPv4, or a frame shorter than its length
// bytes announce give the empty packet (command 0, which nobody acts on).
Compacket CreatCMDPack(const std::string& reip, ByteView rcvBuff);

}  // namespace qiv::gatelink
