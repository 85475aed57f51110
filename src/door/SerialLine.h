// SerialLine: the door's serial port — opened by name and speed, 8 data bits,
// no parity, 1 stop bit, no flow control, DTR raised. Blocking reads can be
// interrupted from another thread, which is how closing ends the reader.
//
// Platform code lives in SerialLine.cpp (POSIX); a Windows build replaces that
// file. Thread use: one thread reads while another writes; Open and Close run
// while no read is in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace qiv::door {

class SerialLine {
 public:
  SerialLine();
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // The device path for a configured port name ("/dev/ttyS0" or "ttyS0" →
  // "/dev/ttyS0"; on Windows "COM12" → "\\.\COM12").
  static std::string DevicePath(const std::string& portName);

  std::error_code Open(const std::string& portName, int64_t baudRate);
  bool IsOpen() const;
  // Writes all bytes; failures are returned for the caller to ignore.
  std::error_code Write(std::span<const uint8_t> bytes);

  struct ReadResult {
    size_t size = 0;
    std::error_code error;
    bool endOfStream = false;  // closed, interrupted or hung up: no more data will come
  };
  // Waits until at least one byte arrives and returns what is available.
  ReadResult Read(std::span<uint8_t> buffer);
  // Makes a pending or the next Read return with endOfStream.
  void Interrupt();
  std::error_code Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qiv::door
