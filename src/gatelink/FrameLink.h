// What every bare-frame TCP link of the gate link shares: the reader loop that
// cuts the stream into frames, the checks before a frame is sent, and the
// printed form of bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gatelink/Compacket.h"
#include "gatelink/InFlight.h"
#include "net/tcpmsg/TcpStream.h"

namespace qiv::gatelink {

struct FrameReaderOptions {
  bool checkFrames = true;          // drop frames whose check bytes are wrong
  std::string readErrorText;        // printed with the error when a read fails
  bool printReads = false;          // print the length and sender of every read
};

// Reads until the connection fails or is shut down; every frame found (and
// accepted) is parsed with the peer's host as sender and handed on.
void RunFrameReader(tcpmsg::TcpStream& conn, const FrameReaderOptions& options,
                    const std::function<void(Compacket)>& onPacket);

// False (with the station's message printed) for a frame too short to send.
bool CheckSendable(const Bytes& frame);

// "[126 53 0 0 0 3 198]": bytes as the diagnostic lines print them.
std::string ByteList(ByteView bytes);

// Of the frames a peer never acknowledged before its connection ended, the
// check-ins (49), to be sent again in their order. The rest is dropped with a
// warning naming `peer`: a state request (53) sent twice brings a second
// check-in start, which reopens the door and drops the card reads queued.
std::vector<QueuedFrame> CheckInsToSendAgain(const std::vector<QueuedFrame>& lost, std::string_view peer);

}  // namespace qiv::gatelink
