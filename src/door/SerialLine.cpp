// POSIX serial line: Boost.Asio opens the port and applies the line settings;
// DTR is raised with an ioctl (Asio has no option for it); reads wait in
// poll() on the port and on a self-pipe so that Interrupt can end them.
#include "door/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>

namespace qiv::door {

namespace asio = boost::asio;

namespace {
// After a read error that does not end the stream, wait this long (or until
// interrupted) so a persistent fault cannot turn the reader into a busy loop.
constexpr int kErrorPauseMs = 100;

std::error_code LastError() { return {errno, std::generic_category()}; }
}  // namespace

struct SerialLine::Impl {
  asio::io_context io;
  asio::serial_port port{io};
  std::array<int, 2> wake{-1, -1};  // [0] polled by Read, [1] written by Interrupt

  void DrainWake() {
    char sink[64];
    while (::read(wake[0], sink, sizeof sink) > 0) {
    }
  }
  // Waits for the wake pipe up to timeoutMs; true if it fired.
  bool WaitWake(int timeoutMs) {
    pollfd p{wake[0], POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }
};

SerialLine::SerialLine() : impl_(std::make_unique<Impl>()) {
  if (::pipe2(impl_->wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) impl_->wake = {-1, -1};
}

SerialLine::~SerialLine() {
  Close();
  for (int fd : impl_->wake)
    if (fd >= 0) ::close(fd);
}

std::string SerialLine::DevicePath(const std::string& portName) {
#ifdef _WIN32
  return portName.rfind("\\", 0) == 0 ? portName : "\\\\.\\" + portName;
#else
  return portName.rfind("/", 0) == 0 ? portName : "/dev/" + portName;
#endif
}

std::error_code SerialLine::Open(const std::string& portName, int64_t baudRate) {
  if (impl_->wake[0] < 0) return std::make_error_code(std::errc::too_many_files_open);
  if (portName.empty()) return std::make_error_code(std::errc::no_such_device);
  if (baudRate <= 0 || baudRate > UINT32_MAX) return std::make_error_code(std::errc::invalid_argument);
  Close();
  impl_->DrainWake();
  boost::system::error_code ec;
  auto& port = impl_->port;
  port.open(DevicePath(portName), ec);
  // 8N1 without flow control whatever DataBits, StopBits and ParityMode say.
  if (!ec) port.set_option(asio::serial_port_base::baud_rate(static_cast<unsigned>(baudRate)), ec);
  if (!ec) port.set_option(asio::serial_port_base::character_size(8), ec);
  if (!ec) port.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none), ec);
  if (!ec) port.set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one), ec);
  if (!ec)
    port.set_option(asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none), ec);
  if (ec) {
    boost::system::error_code ignored;
    port.close(ignored);
    return ec;
  }
  // Lines without modem control (a pseudo-terminal) refuse this; the door
  // only needs it where the line has it.
  int dtr = TIOCM_DTR;
  (void)::ioctl(port.native_handle(), TIOCMBIS, &dtr);
  return {};
}

bool SerialLine::IsOpen() const { return impl_->port.is_open(); }

std::error_code SerialLine::Write(std::span<const uint8_t> bytes) {
  boost::system::error_code ec;
  asio::write(impl_->port, asio::buffer(bytes.data(), bytes.size()), ec);
  return ec;
}

SerialLine::ReadResult SerialLine::Read(std::span<uint8_t> buffer) {
  auto& port = impl_->port;
  if (!port.is_open()) return {0, std::make_error_code(std::errc::bad_file_descriptor), true};
  std::array<pollfd, 2> fds{pollfd{port.native_handle(), POLLIN, 0}, pollfd{impl_->wake[0], POLLIN, 0}};
  while (::poll(fds.data(), fds.size(), -1) < 0) {
    if (errno != EINTR) return {0, LastError(), false};
  }
  if (fds[1].revents) return {0, std::make_error_code(std::errc::operation_canceled), true};
  boost::system::error_code ec;
  size_t n = port.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
  if (!ec) return {n, {}, false};
  // End of file, or EIO once the other end of the line has gone away.
  if (ec == asio::error::eof || ec == boost::system::errc::io_error) return {0, ec, true};
  impl_->WaitWake(kErrorPauseMs);
  return {0, ec, false};
}

void SerialLine::Interrupt() {
  if (impl_->wake[1] < 0) return;
  const char b = 1;
  (void)!::write(impl_->wake[1], &b, 1);
}

std::error_code SerialLine::Close() {
  boost::system::error_code ec;
  if (impl_->port.is_open()) impl_->port.close(ec);
  return ec;
}

}  // namespace qiv::door
