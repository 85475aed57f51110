/*
 * Runs one thread that blocks in SerialLine::Read and passes the bytes through the frame assembler
 * to the callback. InitPara and the callback must be set before Start, since the thread uses both
 * without a lock. To end it, Stop comes first, then an interrupt of the line, then Join.
 */
#include "door/QivCheckInCmdReader.h"

#include "common/KeepRunning.h"

#include <vector>

#include "common/Guard.h"
#include "common/Out.h"
#include "door/SerialLine.h"

namespace qiv::door {

QivCheckInCmdReader::~QivCheckInCmdReader() {
  Stop();
  Join();
}

void QivCheckInCmdReader::InitPara(SerialLine* serialPortt, std::chrono::nanoseconds partialLifetime) {
  OutLine("初始化串口驱动参数 ");
  SerialPort = serialPortt;
  tmpRecDataBuffer = ReadAssembler(partialLifetime);
}

bool QivCheckInCmdReader::Start() {
  // Assigning to a std::thread that is still joinable would terminate the program.
  Join();  // a thread that ended on its own (line hung up) is collected first
  IsRunning = true;
  lineEnded_ = false;
  OutLine("中控机接收开启");
  thread_ = std::thread([this] {
    KeepRunning("TimerCallbackHandler", [this] { TimerCallbackHandler(); },
                PauseThenCheck(std::chrono::seconds(1), [this] { return !IsRunning; }));
  });
  return true;
}

bool QivCheckInCmdReader::Stop() {
  IsRunning = false;
  return true;
}

void QivCheckInCmdReader::Join() {
  if (thread_.joinable()) thread_.join();
}

void QivCheckInCmdReader::TimerCallbackHandler() {
  std::vector<uint8_t> buf(kReadSize);
  while (IsRunning && SerialPort) {
    auto r = SerialPort->Read(buf);
    if (r.error && r.error != std::errc::operation_canceled) OutLine(r.error.message());
    // Checked before the error test below because an ended line also reports an error, and
    // `continue` would only read it again.
    if (r.endOfStream) {
      lineEnded_ = IsRunning.load();  // not when Stop asked for the end
      break;
    }
    if (r.error) continue;
    Guard("TimerCallbackHandler", [&] {
      for (const auto& frame : tmpRecDataBuffer.Feed(std::span(buf.data(), r.size), clock_.Monotonic()))
        if (InvokeOnBusinessDataReviceData) InvokeOnBusinessDataReviceData(frame);
    });
  }
}

}  // namespace qiv::door
