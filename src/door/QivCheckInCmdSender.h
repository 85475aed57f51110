// QivCheckInCmdSender: writes the station's command frames to the door.
// Used by the thread that opens or closes the door; successive commands are
// at least 10 ms apart because every write is followed by a 10 ms pause.
#pragma once

#include <cstdint>
#include <span>

namespace qiv::door {

class SerialLine;

class QivCheckInCmdSender {
 public:
  void init(SerialLine* serialPortt);
  // Write failures are not reported: the door simply misses the command.
  void WritePort(std::span<const uint8_t> buf);
  void InitDoor();
  void DownLoadEStatus(uint8_t eStatus);
  void SendBeep(uint8_t bBeeps);

 private:
  SerialLine* SerialPort = nullptr;
};

}  // namespace qiv::door
