/*
 * Reads a TCP stream in chunks, cuts it into frames and calls onPacket on the reading thread; the
 * other functions check frames before sending, print bytes and pick what to resend after a lost
 * link.
 */
#include "gatelink/FrameLink.h"

#include "common/Log.h"
#include "common/Out.h"
#include "gatelink/FrameScan.h"

namespace qiv::gatelink {

namespace {
constexpr size_t kReadSize = 65535;
}

void RunFrameReader(tcpmsg::TcpStream& conn, const FrameReaderOptions& options,
                    const std::function<void(Compacket)>& onPacket) {
  // Holds the start of a frame that has not arrived in full, from one read to the next.
  Bytes carry;
  Bytes chunk(kReadSize);
  while (true) {
    std::string error;
    const size_t n = conn.ReadSome(chunk, &error);
    // The one way out of the loop; an incomplete frame left in carry is discarded.
    if (n == 0) {
      Println(options.readErrorText, error);
      return;
    }
    if (options.printReads) Println("接收到TCP数据：长度为：", n, "--远程IP:", conn.RemoteAddress());
    carry.insert(carry.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    const ScanResult scan = ScanStream(carry);
    for (ByteView frame : scan.frames)
      if (!options.checkFrames || FrameCheckOk(frame)) onPacket(CreatCMDPack(conn.RemoteHost(), frame));
    // Erased after the calls, because the frames are views into carry. With 12 bytes held, a
    // 7-byte frame and the start of the next, 7 go and 5 stay.
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
  }
}

bool CheckSendable(const Bytes& frame) {
  if (frame.empty()) {
    OutLine("不能向远程端口发送空数据！");
    return false;
  }
  if (frame.size() < kFrameHeaderSize) {
    OutLine("不能向远程端口发送不完整的数据5！");
    return false;
  }
  return true;
}

std::string ByteList(ByteView bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::vector<QueuedFrame> CheckInsToSendAgain(const std::vector<QueuedFrame>& lost, std::string_view peer) {
  std::vector<QueuedFrame> again;
  for (const QueuedFrame& f : lost) {
    // Byte 1 is the command; the size test keeps the index in range.
    if (f.frame.size() > 1 && f.frame[1] == kCmdPersonCheck)
      again.push_back(f);
    else
      QLOG_WARN("frame lost with the connection to ", peer, ", not sent again: ", ByteList(f.frame));
  }
  if (!again.empty())
    QLOG_WARN(again.size(), " check-ins ", peer, " did not acknowledge are sent again after reconnecting");
  return again;
}

}  // namespace qiv::gatelink
