/*
 * Builds each command with the DoorFrames functions and writes it through WritePort, on the
 * calling thread and without a lock.
 */
#include "door/QivCheckInCmdSender.h"

#include <chrono>
#include <thread>

#include "common/Guard.h"
#include "common/Out.h"
#include "door/DoorFrames.h"
#include "door/SerialLine.h"

namespace qiv::door {

namespace {
constexpr std::chrono::milliseconds kAfterWrite{10};
}

void QivCheckInCmdSender::init(SerialLine* serialPortt) {
  OutLine("初始化串口驱动 ");
  SerialPort = serialPortt;
}

void QivCheckInCmdSender::WritePort(std::span<const uint8_t> buf) {
  Guard("WritePort", [&] {
    if (SerialPort) (void)SerialPort->Write(buf);
    // The pause also follows a failed write or a missing line, so the three start-up commands hold
    // their caller for at least 30 ms.
    std::this_thread::sleep_for(kAfterWrite);
  });
}

void QivCheckInCmdSender::InitDoor() {
  OutLine("初始化签到门 ");
  WritePort(InitDoorFrame());
}

void QivCheckInCmdSender::DownLoadEStatus(uint8_t eStatus) { WritePort(DownLoadEStatusFrame(eStatus)); }

void QivCheckInCmdSender::SendBeep(uint8_t bBeeps) { WritePort(SendBeepFrame(bBeeps)); }

}  // namespace qiv::door
