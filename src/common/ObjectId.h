// ObjectId: a 12-byte connection id — creation second (big-endian), machine id
// (3 bytes), process id (low 16 bits, big-endian), counter (low 24 bits,
// big-endian) — and its 24-character lower-case hexadecimal form.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Time.h"

namespace qiv {

using ObjectId = std::string;  // raw bytes: exactly 12, or empty when none could be made

// Two characters from "0123456789abcdef" per byte, high half first.
std::string Hex(std::string_view bytes);

// First 3 bytes of the MD5 digest of the host name.
std::string MachineIdFromHost(std::string_view hostName);

// The machine id of this host: from its name (printing "readMachineId:" and the
// 3 bytes), else 3 random bytes; empty (logged under "readMachineId:") when both fail.
std::string readMachineId();

// Makes ids for one process. Thread-safe: the counter is atomic, so no two ids
// of one generator share a counter value until it wraps after 2^24 ids.
class ObjectIdGenerator {
 public:
  ObjectIdGenerator(std::string machineId, uint32_t processId, const Clock& clock = Clock::System());
  // A new id; empty (logged under "GetGUID:") when the machine id is missing.
  ObjectId Next();

 private:
  std::string machineId_;
  uint32_t processId_;
  const Clock& clock_;
  std::atomic<uint32_t> counter_{0};
};

// A new id from the process's generator, made on first use with this host's
// machine id and process id; its counter starts at 0, so the first id carries 1.
ObjectId GetGUID();

}  // namespace qiv
