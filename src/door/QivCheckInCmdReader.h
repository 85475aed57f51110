// QivCheckInCmdReader: the door's reader thread. It reads the serial line,
// carries short reads over, cuts the assembled buffers into frames and hands
// each frame to InvokeOnBusinessDataReviceData on the reader thread.
//
// The thread ends when Stop has been called and the current read returns, or
// when the line reports the end of the stream (closed or hung up). Whoever
// owns the line interrupts it before Join.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/Time.h"
#include "door/DoorFrames.h"

namespace qiv::door {

class SerialLine;

class QivCheckInCmdReader {
 public:
  static constexpr size_t kReadSize = 51200;
  using FrameHandler = std::function<void(const Bytes& frame)>;

  explicit QivCheckInCmdReader(const Clock& clock) : clock_(clock) {}
  ~QivCheckInCmdReader();
  QivCheckInCmdReader(const QivCheckInCmdReader&) = delete;
  QivCheckInCmdReader& operator=(const QivCheckInCmdReader&) = delete;

  // The line and how long a partial frame may wait there for its end; the
  // carry-over starts empty.
  void InitPara(SerialLine* serialPortt, std::chrono::nanoseconds partialLifetime = PartialFrameLifetime(9600));
  bool Start();
  bool Stop();
  // Waits for the reader thread to end (after Stop and an interrupt of the line).
  void Join();
  // The line ended by itself (closed or hung up at the far end) while the
  // reader was meant to run: the door is gone.
  bool LineEnded() const { return lineEnded_.load(); }

  FrameHandler InvokeOnBusinessDataReviceData;

 private:
  void TimerCallbackHandler();

  const Clock& clock_;
  SerialLine* SerialPort = nullptr;
  ReadAssembler tmpRecDataBuffer;  // carry-over of short reads; reader thread only
  std::atomic<bool> IsRunning{false};
  std::atomic<bool> lineEnded_{false};
  std::thread thread_;
};

}  // namespace qiv::door
