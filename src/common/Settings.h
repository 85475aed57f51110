// SettingsStore: a key/value store of settings separate from Config.ini. The
// station's store is bound to no file or environment variable and holds
// "database.dbtype" and "database.dbnames" as empty settings; tests build their
// own stores with values.
#pragma once

#include <map>
#include <string>

namespace qiv {

class SettingsStore {
 public:
  SettingsStore();
  // The value of key, or empty text when the store has no such setting.
  std::string GetString(const std::string& key) const;
  void Set(const std::string& key, std::string value);

  // The station's store: never filled, so every setting reads empty.
  static const SettingsStore& Station();

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace qiv
