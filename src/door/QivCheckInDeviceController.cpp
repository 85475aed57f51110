/*
 * Opens and closes the door's line and carries its frames to the event handler. The reader thread
 * drops recent repeats and queues the rest; the event thread takes them out, interprets them and
 * calls the handler. opMu_ covers open, close and init, while runMu_ covers the short steps shared
 * with the event thread; where both are held, opMu_ is taken first. The event thread does not take
 * opMu_ itself and calls the handler with runMu_ released.
 */
#include "door/QivCheckInDeviceController.h"

#include <algorithm>
#include <chrono>

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Out.h"

namespace qiv::door {

namespace {
constexpr std::chrono::milliseconds kCloseSettle{20};
}

QivCheckInDeviceController::QivCheckInDeviceController(std::filesystem::path workDir, const Clock& clock)
    : workDir_(std::move(workDir)), clock_(clock), Reader(clock) {
  InitControllerBusnissInfo();
}

QivCheckInDeviceController::~QivCheckInDeviceController() {
  std::lock_guard op(opMu_);
  if (IsOpen_) ShutdownLine();
  for (auto& r : retired_) r->thread.join();
}

void QivCheckInDeviceController::InitControllerBusnissInfo() {
  Guard("InitControllerBusnissInfo", [&] {
    std::lock_guard op(opMu_);
    if (IsOpen_) ShutdownLine();
    ComPackets = std::make_shared<FrameQueue>(kQueueRoom);
    Sender.init(&SerialPort);
    Reader.InitPara(&SerialPort);
    Reader.InvokeOnBusinessDataReviceData = [this](const Bytes& frame) { Reader_OnDataReciveEventHandler(frame); };
  });
}

bool QivCheckInDeviceController::OpenDevice() {
  return Guard("OpenDevice", [&] {
    std::lock_guard op(opMu_);
    OutLine("enterging OpenDevice ");
    // Opening an open door again would leave a second reader on the line.
    if (IsOpen_) ShutdownLine();
    const auto door = LoadConfig(workDir_).CheckInDoor;
    if (auto ec = SerialPort.Open(door.PortName, door.BaudRate)) {
      OutLine("打开串口驱动报错:");
      OutLine(ec.message());
      openFailed_ = !door.PortName.empty();  // a station without a door has nothing to fail
      return false;
    }
    IsOpen_ = true;
    openFailed_ = false;
    // Ending a run closes its queue, so a reopened door gets a new one; the first open still has
    // the one from InitControllerBusnissInfo.
    if (ComPackets->Closed()) ComPackets = std::make_shared<FrameQueue>(kQueueRoom);
    Sender.init(&SerialPort);
    Reader.InitPara(&SerialPort, PartialFrameLifetime(door.BaudRate));
    Sender.InitDoor();
    Sender.DownLoadEStatus(InitEStatus());
    Sender.SendBeep(1);
    Reader.Start();
    CreatEventHandleThread();
    OutLine("成功打开设备！{0}");
    return true;
  });
}

bool QivCheckInDeviceController::CloseDevice() {
  return Guard("CloseDevice", [&] {
    std::lock_guard op(opMu_);
    if (IsOpen_) {
      Sender.SendBeep(1);
      Reader.Stop();
      std::this_thread::sleep_for(kCloseSettle);
      KillEventHandleThread();
      if (auto ec = ClosePort()) {
        Println("关闭设备失败！{0}", ":", ec.message());
        // IsOpen_ stays true here, so another CloseDevice goes through the steps again.
        return false;
      }
    }
    IsOpen_ = false;
    openFailed_ = false;
    OutLine("关闭设备成功！{0}");
    return true;
  });
}

DoorState QivCheckInDeviceController::State() const {
  if (IsOpen_) return Reader.LineEnded() ? DoorState::Fault : DoorState::Open;
  return openFailed_ ? DoorState::Fault : DoorState::Closed;
}

void QivCheckInDeviceController::Stop() {
  CloseDevice();
  std::vector<std::unique_ptr<EventRun>> runs;
  {
    std::lock_guard op(opMu_);
    // Taken out under the lock but joined after it is released, so a handler that itself calls
    // CloseDevice can finish.
    runs = std::move(retired_);
    retired_.clear();
  }
  for (auto& r : runs) r->thread.join();
}

void QivCheckInDeviceController::SetInvokeDeviceEventHandler(device::DeviceEventHandler handler) {
  std::lock_guard op(opMu_);
  InvokeDeviceEventHandler = std::move(handler);
}

bool QivCheckInDeviceController::CreatEventHandleThread() {
  JoinFinishedRuns();
  IsRunning = true;
  run_ = std::make_unique<EventRun>();
  run_->queue = ComPackets;
  // The thread keeps a plain pointer to the run. Moving run_ into retired_ leaves the EventRun at
  // its address, so the pointer still holds.
  run_->thread = std::thread([this, run = run_.get(), handler = InvokeDeviceEventHandler] {
    TimerCallbackHandler(*run, handler);
  });
  OutLine("串口创建线程：创建读卡线程！");
  return true;
}

bool QivCheckInDeviceController::KillEventHandleThread() {
  IsRunning = false;
  if (run_) {
    bool inHandler;
    {
      // Closing the queue and reading inHandler under one lock leaves two outcomes: HandleFrame
      // finds the queue closed and delivers nothing, or it has already set inHandler and is seen
      // here. The lock must end before the join below, because the thread takes runMu_ to set
      // finished.
      std::lock_guard lock(runMu_);
      run_->queue->Close();  // wakes the thread if it waits for a frame
      inHandler = run_->inHandler;
    }
    // A thread inside the handler may be waiting for a lock our caller holds:
    // leave it to finish on its own. Any other thread ends at once.
    if (inHandler) {
      retired_.push_back(std::move(run_));
    } else {
      run_->thread.join();
      run_.reset();
    }
  }
  OutLine("串口消毁线程:关闭读卡线程");
  return true;
}

void QivCheckInDeviceController::Reader_OnDataReciveEventHandler(const Bytes& compacket) {
  OutLine(SpacedHex(compacket));
  // The whole frame is the key: the same card at 0 s and 3 s is queued once, and at 5 s again.
  if (!DataReciveSave.Admit(HexText(compacket), clock_.Monotonic())) return;
  if (IsValidFrame(compacket)) ComPackets->Put(compacket);
}

bool QivCheckInDeviceController::EventPathRunning() {
  // Trying the lock keeps the caller from waiting through an open or close.
  std::unique_lock op(opMu_, std::try_to_lock);
  if (!op.owns_lock() || !IsOpen_ || !run_) return true;  // being opened or closed just now, or closed
  std::lock_guard lock(runMu_);
  return !run_->finished;
}

void QivCheckInDeviceController::TimerCallbackHandler(EventRun& run, const device::DeviceEventHandler& handler) {
  while (auto frame = run.queue->Take()) HandleFrame(run, *frame, handler);
  std::lock_guard lock(runMu_);
  run.finished = true;
}

void QivCheckInDeviceController::HandleFrame(EventRun& run, const Bytes& frame,
                                             const device::DeviceEventHandler& handler) {
  Guard("TimerCallbackHandler", [&] {
    std::optional<DoorEvent> ev;
    {
      std::lock_guard lock(runMu_);
      if (run.queue->Closed()) return;  // closed meanwhile: deliver nothing more
      ev = InterpretFrame(frame, previousBuffer, deviceGUID);
      if (!ev || !handler) return;
      run.inHandler = true;
    }
    // Resets the flag even if the handler throws; otherwise a later close would retire an idle
    // thread instead of joining it.
    struct Leave {
      std::mutex& mu;
      EventRun& run;
      ~Leave() {
        std::lock_guard lock(mu);
        run.inHandler = false;
      }
    } leave{runMu_, run};
    if (ev->type == device::kTypeDoorCard) OutLine("返回卡号:{0}");
    handler(device::kSourceDoor, ev->type, ev->events);
  });
}

std::error_code QivCheckInDeviceController::ClosePort() {
  // The interrupt ends a blocked Read, and the join makes sure the reader no longer uses the port
  // when it is closed.
  SerialPort.Interrupt();
  Reader.Join();
  return SerialPort.Close();
}

void QivCheckInDeviceController::ShutdownLine() {
  Reader.Stop();
  KillEventHandleThread();
  (void)ClosePort();
  IsOpen_ = false;
}

void QivCheckInDeviceController::JoinFinishedRuns() {
  std::lock_guard lock(runMu_);
  std::erase_if(retired_, [](const std::unique_ptr<EventRun>& r) {
    // finished is set under runMu_ as the thread's last step, so a join with the lock held does
    // not wait for a thread that needs it.
    if (!r->finished) return false;
    r->thread.join();
    return true;
  });
}

}  // namespace qiv::door
