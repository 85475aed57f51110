// QivCheckInDeviceController: the serial check-in door. OpenDevice opens the
// line, sends the start-up commands and starts two threads: the reader thread
// (QivCheckInCmdReader, which filters repeated frames here and queues the rest)
// and the event thread, which turns each frame into a SeatChangeEventArg list
// and calls InvokeDeviceEventHandler (the dispatcher) with it.
//
// OpenDevice, CloseDevice and InitControllerBusnissInfo may be called from any
// thread, also while the caller holds the state lock: closing never waits for
// an event thread that is inside the handler (it would wait for that very
// lock); such a thread ends by itself once the handler returns and is joined
// later, at the latest by the destructor.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Time.h"
#include "device/QIVDevice.h"
#include "common/BoundedQueue.h"
#include "door/DoorFrames.h"
#include "door/QivCheckInCmdReader.h"
#include "door/QivCheckInCmdSender.h"
#include "door/RecentFrames.h"
#include "door/SerialLine.h"

namespace qiv::door {

// Fault: the door should be open and is not (its configured line could not
// be opened, or ended by itself); any thread may ask.
enum class DoorState { Closed, Open, Fault };

class QivCheckInDeviceController {
 public:
  static constexpr size_t kQueueRoom = 600;
  using FrameQueue = BoundedQueue<Bytes>;

  // workDir holds Config.ini (PortName and BaudRate are read at each open);
  // clock drives the 5-second repeat filter of received frames.
  explicit QivCheckInDeviceController(std::filesystem::path workDir, const Clock& clock = Clock::System());
  ~QivCheckInDeviceController();
  QivCheckInDeviceController(const QivCheckInDeviceController&) = delete;
  QivCheckInDeviceController& operator=(const QivCheckInDeviceController&) = delete;

  // Fresh frame queue and sender/reader wiring; an open door is shut first.
  // The repeat list and the remembered frame survive.
  void InitControllerBusnissInfo();
  bool OpenDevice();
  bool CloseDevice();
  // CloseDevice, then waits for every event thread, also one still inside the
  // handler: afterwards no thread of the door calls the handler. Never call it
  // while holding a lock the handler takes.
  void Stop();
  bool CreatEventHandleThread();
  bool KillEventHandleThread();
  static uint8_t InitEStatus() { return 0xF0; }
  // Reader-side filter, on the reader thread, for each frame cut from the line.
  void Reader_OnDataReciveEventHandler(const Bytes& compacket);

  bool IsOpen() const { return IsOpen_; }
  // A closed door, or an open one whose event thread still takes frames.
  bool EventPathRunning();
  DoorState State() const;

  // Where events go from the next open on: an event thread keeps the handler
  // it started with. Safe while another thread opens or closes the door.
  void SetInvokeDeviceEventHandler(device::DeviceEventHandler handler);
  std::string deviceGUID;  // copied into every event; the station leaves it empty

 private:
  // One run of the event thread; its queue is closed when the run ends.
  struct EventRun {
    std::shared_ptr<FrameQueue> queue;
    std::thread thread;
    bool inHandler = false;  // guarded by runMu_
    bool finished = false;   // guarded by runMu_
  };

  void TimerCallbackHandler(EventRun& run, const device::DeviceEventHandler& handler);
  void HandleFrame(EventRun& run, const Bytes& frame, const device::DeviceEventHandler& handler);
  std::error_code ClosePort();
  void ShutdownLine();  // stop both threads and close the line, without the closing beep
  void JoinFinishedRuns();

  const std::filesystem::path workDir_;
  const Clock& clock_;
  std::mutex opMu_;  // one open/close/init at a time
  device::DeviceEventHandler InvokeDeviceEventHandler;  // guarded by opMu_

  std::atomic<bool> IsRunning{false};
  std::atomic<bool> IsOpen_{false};
  std::atomic<bool> openFailed_{false};  // the last OpenDevice could not open the line
  SerialLine SerialPort;
  QivCheckInCmdReader Reader;
  QivCheckInCmdSender Sender;
  std::shared_ptr<FrameQueue> ComPackets;
  RecentFrames DataReciveSave;

  std::mutex runMu_;      // guards previousBuffer and EventRun::inHandler
  Bytes previousBuffer;   // the last remembered frame
  std::unique_ptr<EventRun> run_;
  std::vector<std::unique_ptr<EventRun>> retired_;  // runs left inside the handler at close
};

}  // namespace qiv::door
