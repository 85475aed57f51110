/*
 * Maps record types to their entries under a reader-writer lock: lookups share it, a registration
 * holds it alone.
 */
#include "net/tcpmsg/Registry.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace qiv::tcpmsg {

void MessageRegistry::Register(int32_t msgType, Unmarshaler unmarshaler, HandlerFunc handler) {
  std::unique_lock lock(mu_);
  if (entries_.contains(msgType))
    throw std::logic_error("trying to register message " + std::to_string(msgType) + " twice");
  entries_.emplace(msgType, Entry{std::move(unmarshaler), std::move(handler)});
}

std::optional<MessageRegistry::Entry> MessageRegistry::Find(int32_t msgType) const {
  std::shared_lock lock(mu_);
  const auto it = entries_.find(msgType);
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy, so the caller can run the unmarshaler after the lock is released.
  return it->second;
}

}  // namespace qiv::tcpmsg
