// Database access (server role): congresses and agendas for the congress
// tree, and attendee state written back when a gate reports a check-in.
// MariaDB Connector/C over TLS with the server certificate verified against
// the system's CAs plus, when present, "mysql-ca.pem" beside Config.ini.
//
// The shared handle `cdb` is a small pool of connections: the window thread
// and the gate link thread may run statements at the same time, each on a
// connection of its own, and a connection lost to a database restart is
// replaced at the next statement. Errors go to standard output; the password
// never appears in any output.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/Records.h"

namespace qiv::dal {

inline constexpr int kDatabasePort = 3306;
inline constexpr const char* kDatabaseCaFile = "mysql-ca.pem";

class DbPool;

class Database {
 public:
  explicit Database(std::filesystem::path workDir, int port = kDatabasePort);
  ~Database();

  // A new handle from the settings of Config.ini (section Kingbase), after a
  // successful ping; none (and the error on standard output) on failure.
  std::shared_ptr<DbPool> DBConnect();
  // The shared handle, created on first use; none while that fails (the next call tries again).
  std::shared_ptr<DbPool> ConntectDB();

  std::vector<model::T_Congress> GetAllCongress();
  // Agendas of one congress in ascending Ag_Serial.
  std::vector<model::T_Agenda> GeAlltAgendaByCingressID(const std::string& Ag_CongressID);
  // Writes para's members (not its staff info) into the row with its AP_ID;
  // true when the statement ran (also when no row had that id).
  bool UpdateAgendaPerson(const model::T_AgendaPerson& para);

  // Ends the statements in progress at once (they fail) and refuses later
  // ones: the station is stopping. A connection still being opened ends
  // within the connect limit.
  void Cancel();

 private:
  std::filesystem::path workDir_;
  int port_;
  std::mutex cdbMu_;
  std::shared_ptr<DbPool> cdb;
  bool cancelled_ = false;  // guarded by cdbMu_
};

}  // namespace qiv::dal
