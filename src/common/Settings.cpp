/*
 * Keeps settings in a map in memory, where a missing key and an empty value both read as empty
 * text; Set overwrites an existing value.
 */
#include "common/Settings.h"

namespace qiv {

SettingsStore::SettingsStore() : values_{{"database.dbtype", ""}, {"database.dbnames", ""}} {}

std::string SettingsStore::GetString(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

void SettingsStore::Set(const std::string& key, std::string value) { values_[key] = std::move(value); }

const SettingsStore& SettingsStore::Station() {
  static const SettingsStore store;
  return store;
}

}  // namespace qiv
