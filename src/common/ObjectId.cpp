/*
 * Builds 12-byte ids from the time, a machine id, the process id and a counter, and turns bytes
 * into hexadecimal text. GetGUID creates one generator on first use, reading the machine id and
 * process id once, and later calls reuse both. Ids made in the same second are told apart by the
 * counter.
 */
#include "common/ObjectId.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/Guard.h"
#include "common/Out.h"

namespace qiv {
namespace {

// Writes the low bytes of value, highest first, and drops the rest: process id 70000 (0x11170) in
// 2 bytes becomes 0x11 0x70.
void AppendBigEndian(std::string& out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

}  // namespace

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string MachineIdFromHost(std::string_view hostName) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(hostName.data(), hostName.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 || len < 3)
    throw std::runtime_error("md5 digest failed");
  return std::string(reinterpret_cast<const char*>(digest.data()), 3);
}

std::string readMachineId() {
  return Guard("readMachineId", [] {
    std::array<char, 256> host{};
    // The last byte of the zeroed buffer is never written, so the name stays terminated even if it
    // was cut off.
    if (::gethostname(host.data(), host.size() - 1) == 0) {
      std::string id = MachineIdFromHost(host.data());
      Out("readMachineId:" + id + "\n");
      return id;
    }
    // Saved now because getrandom may overwrite errno.
    const std::string hostError = std::strerror(errno);
    std::string id(3, '\0');
    if (::getrandom(id.data(), id.size(), 0) == static_cast<ssize_t>(id.size())) return id;
    throw std::runtime_error(fmt::format("cannot get hostname: {}; {}", hostError, std::strerror(errno)));
  });
}

ObjectIdGenerator::ObjectIdGenerator(std::string machineId, uint32_t processId, const Clock& clock)
    : machineId_(std::move(machineId)), processId_(processId), clock_(clock) {}

ObjectId ObjectIdGenerator::Next() {
  return Guard("GetGUID", [&] {
    if (machineId_.size() != 3) throw std::runtime_error("no machine id");
    // fetch_add returns the old value, so the first id carries 1; after 0xffffff the three stored
    // bytes start again at 0.
    const uint32_t counter = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    ObjectId id;
    id.reserve(12);
    AppendBigEndian(id, static_cast<uint32_t>(clock_.Now().Unix()), 4);
    id += machineId_;
    AppendBigEndian(id, processId_, 2);
    AppendBigEndian(id, counter, 3);
    return id;
  });
}

ObjectId GetGUID() {
  static ObjectIdGenerator generator(readMachineId(), static_cast<uint32_t>(::getpid()));
  return generator.Next();
}

}  // namespace qiv
