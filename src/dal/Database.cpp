#include "dal/Database.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <variant>

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Out.h"

namespace qiv::dal {

using model::Nullable;

namespace {

constexpr const char* kSystemCaPath = "/etc/ssl/certs";

constexpr const char* kSelectCongress = "SELECT * FROM dbcongress.T_Congress";
constexpr const char* kSelectAgendas =
    "SELECT * FROM dbcongress.T_Agenda WHERE Ag_CongressID = ? ORDER BY Ag_Serial ASC";
constexpr const char* kUpdateAgendaPerson =
    "UPDATE dbcongress.T_AgendaPerson SET AP_AgendaID = ?, AP_StaffID = ?, AP_CardType = ?, AP_CodeNum = ?, "
    "AP_ReportPower = ?, AP_VotePower = ?, AP_SpeakPower = ?, AP_FirstSpeakPower = ?, AP_CallPower = ?, "
    "AP_SearchPower = ?, AP_Remark = ?, AP_Xpoint = ?, AP_Ypoint = ?, AP_SeatArea = ?, AP_CheckState = ?, "
    "AP_SeatID = ?, AP_CheckInTime = ?, AP_CheckOutTime = ?, AP_Status = ?, AP_Moderator = ? WHERE AP_ID = ?";

// A failure reported by the client library, with its error number.
struct DbError : std::runtime_error {
  DbError(const std::string& text, unsigned n) : std::runtime_error(text), code(n) {}
  unsigned code;
};

// Errors after which the connection is gone and a new one may succeed.
bool IsConnectionLost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
         code == CR_CONN_HOST_ERROR || code == 1053 /* server shutdown */ || code == 1927 /* connection killed */;
}

struct DbSettings {
  std::string host, user, password, database;
  int port = kDatabasePort;
  std::filesystem::path caFile;  // empty: the system's CAs only
  unsigned connectTimeout = 3, ioTimeout = 10;  // seconds
};

// Whole seconds for the client library, at least one.
unsigned Seconds(std::chrono::milliseconds limit) {
  return static_cast<unsigned>(std::max<int64_t>(1, (limit.count() + 999) / 1000));
}

using Connection = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

// One prepared statement; closed when it goes out of scope.
class Statement {
 public:
  Statement(MYSQL* m, const char* sql) : st_(mysql_stmt_init(m), &mysql_stmt_close) {
    if (!st_) throw DbError(mysql_error(m), mysql_errno(m));
    if (mysql_stmt_prepare(get(), sql, std::char_traits<char>::length(sql)) != 0) Fail();
  }

  // Runs the statement with every parameter passed as text; results are
  // buffered so that text columns can be sized to their longest value.
  void Execute(const std::vector<std::string>& params) {
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      lengths[i] = params[i].size();
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = const_cast<char*>(params[i].data());
      binds[i].buffer_length = lengths[i];
      binds[i].length = &lengths[i];
    }
    if (!binds.empty() && mysql_stmt_bind_param(get(), binds.data()) != 0) Fail();
    if (mysql_stmt_execute(get()) != 0) Fail();
    if (mysql_stmt_field_count(get()) == 0) return;
    const my_bool updateMaxLength = 1;
    mysql_stmt_attr_set(get(), STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    if (mysql_stmt_store_result(get()) != 0) Fail();
  }

  [[noreturn]] void Fail() const { throw DbError(mysql_stmt_error(get()), mysql_stmt_errno(get())); }
  MYSQL_STMT* get() const { return st_.get(); }

 private:
  std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> st_;
};

// A row record's members, in column order.
using Column = std::variant<Nullable<std::string>*, Nullable<int32_t>*, Nullable<Time>*>;

std::vector<Column> Columns(model::SQLT_Congress& r) {
  return {&r.Co_ID,         &r.Co_TypeID,     &r.Co_Name,         &r.Co_Subject,          &r.Co_RoomID,
          &r.Co_Status,     &r.Co_StartTime,  &r.Co_EndTime,      &r.Co_AheadTime,        &r.Co_CheckInStartTime,
          &r.Co_CheckInEndTime, &r.Co_CheckInType, &r.Co_SeatMode, &r.Co_AutoRun,         &r.Co_AutoClose,
          &r.Co_UpdateTime, &r.Co_CreateTime, &r.Co_CreatorID,    &r.Co_HostUnit,         &r.Co_Serial,
          &r.Co_IsFile};
}

std::vector<Column> Columns(model::SQLT_Agenda& r) {
  return {&r.Ag_ID,          &r.Ag_CongressID,  &r.Ag_Name,       &r.Ag_RoomID,       &r.Ag_Content,
          &r.Ag_StartTime,   &r.Ag_EndTime,     &r.Ag_Type,       &r.Ag_CheckInTime,  &r.Ag_CheckOverTime,
          &r.Ag_Serial,      &r.Ag_SeatGraph,   &r.Ag_CheckInType, &r.Ag_SeatType,    &r.Ag_CreateTime,
          &r.Ag_UpdateTime,  &r.Ag_Status,      &r.Ag_Remark};
}

// Reads the rows of an executed statement by column position into a row record.
template <class Record>
class RowReader {
 public:
  enum class Fetch { Read, Unreadable, End };

  explicit RowReader(Statement& st) : st_(st), columns_(Columns(row)), slots_(columns_.size()) {
    const unsigned count = mysql_stmt_field_count(st.get());
    if (count != columns_.size())
      throw DbError("expected " + std::to_string(columns_.size()) + " columns, the table has " +
                        std::to_string(count),
                    0);
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(st.get()),
                                                                   &mysql_free_result);
    std::vector<MYSQL_BIND> binds(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
      Slot& s = slots_[i];
      MYSQL_BIND& b = binds[i];
      b.is_null = &s.isNull;
      b.length = &s.length;
      b.error = &s.error;
      if (std::holds_alternative<Nullable<std::string>*>(columns_[i])) {
        s.text.resize(meta ? meta->fields[i].max_length + 1 : 1);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = s.text.data();
        b.buffer_length = s.text.size();
      } else if (std::holds_alternative<Nullable<int32_t>*>(columns_[i])) {
        b.buffer_type = MYSQL_TYPE_LONG;
        b.buffer = &s.integer;
      } else {
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &s.time;
      }
    }
    if (mysql_stmt_bind_result(st.get(), binds.data()) != 0) st.Fail();
  }

  // Fills `row` from the next row. Unreadable: some columns could not be
  // converted (the others are filled); `error` names them.
  Fetch Next() {
    const int rc = mysql_stmt_fetch(st_.get());
    if (rc == MYSQL_NO_DATA) return Fetch::End;
    if (rc == 1) st_.Fail();
    error.clear();
    row = Record{};  // columns_ point into row
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (slots_[i].error) error += (error.empty() ? "cannot read column " : ", ") + std::to_string(i + 1);
      std::visit([&](auto* target) { Fill(slots_[i], *target); }, columns_[i]);
    }
    return error.empty() ? Fetch::Read : Fetch::Unreadable;
  }

  Record row;
  std::string error;

 private:
  struct Slot {
    my_bool isNull = 0, error = 0;
    unsigned long length = 0;
    std::string text;
    int32_t integer = 0;
    MYSQL_TIME time{};
  };

  static void Fill(const Slot& s, Nullable<std::string>& t) {
    t.Valid = !s.isNull;
    if (t.Valid) t.Value.assign(s.text.data(), std::min<size_t>(s.length, s.text.size()));
  }
  static void Fill(const Slot& s, Nullable<int32_t>& t) {
    t.Valid = !s.isNull;
    if (t.Valid) t.Value = s.integer;
  }
  // Date and time columns are read in the station's local zone.
  static void Fill(const Slot& s, Nullable<Time>& t) {
    t.Valid = !s.isNull;
    if (!t.Valid || s.time.year == 0) return;  // NULL or the zero date: the zero time
    t.Value = Time::FromLocalCivil({static_cast<int>(s.time.year), static_cast<int>(s.time.month),
                                    static_cast<int>(s.time.day), static_cast<int>(s.time.hour),
                                    static_cast<int>(s.time.minute), static_cast<int>(s.time.second),
                                    static_cast<int32_t>(s.time.second_part * 1000)});
  }

  Statement& st_;
  std::vector<Column> columns_;
  std::vector<Slot> slots_;
};

template <class T>
T Or(const Nullable<T>& n) {
  return n.Valid ? n.Value : T{};
}

model::T_Congress ToCongress(const model::SQLT_Congress& r) {
  return {Or(r.Co_ID),         Or(r.Co_TypeID),         Or(r.Co_Name),           Or(r.Co_Subject),
          Or(r.Co_RoomID),     Or(r.Co_Status),         Or(r.Co_StartTime),      Or(r.Co_EndTime),
          Or(r.Co_AheadTime),  Or(r.Co_CheckInStartTime), Or(r.Co_CheckInEndTime), Or(r.Co_CheckInType),
          Or(r.Co_SeatMode),   Or(r.Co_AutoRun),        Or(r.Co_AutoClose),      Or(r.Co_UpdateTime),
          Or(r.Co_CreateTime), Or(r.Co_CreatorID),      Or(r.Co_HostUnit),       Or(r.Co_Serial),
          Or(r.Co_IsFile)};
}

model::T_Agenda ToAgenda(const model::SQLT_Agenda& r) {
  return {Or(r.Ag_ID),          Or(r.Ag_CongressID), Or(r.Ag_Name),         Or(r.Ag_RoomID),
          Or(r.Ag_Content),     Or(r.Ag_StartTime),  Or(r.Ag_EndTime),      Or(r.Ag_Type),
          Or(r.Ag_CheckInTime), Or(r.Ag_CheckOverTime), Or(r.Ag_Serial),    Or(r.Ag_SeatGraph),
          Or(r.Ag_CheckInType), Or(r.Ag_SeatType),   Or(r.Ag_CreateTime),   Or(r.Ag_UpdateTime),
          Or(r.Ag_Status),      Or(r.Ag_Remark),     {},                    {},
          {}};
}

std::vector<std::string> UpdateParams(const model::T_AgendaPerson& p) {
  const auto n = [](int64_t v) { return std::to_string(v); };
  return {p.AP_AgendaID,          p.AP_StaffID,           n(p.AP_CardType),       p.AP_CodeNum,
          n(p.AP_ReportPower),    n(p.AP_VotePower),      n(p.AP_SpeakPower),     n(p.AP_FirstSpeakPower),
          n(p.AP_CallPower),      n(p.AP_SearchPower),    p.AP_Remark,            n(p.AP_Xpoint),
          n(p.AP_Ypoint),         p.AP_SeatArea,          n(p.AP_CheckState),     p.AP_SeatID,
          p.AP_CheckInTime.DateTimeText(), p.AP_CheckOutTime.DateTimeText(), p.AP_Status, n(p.AP_Moderator),
          p.AP_ID};
}

}  // namespace

// The shared handle: connections to one database, opened on demand and kept
// idle between statements. Any thread may run a statement; each runs on a
// connection no other thread uses meanwhile. Cancel ends the statements in
// progress at once (their sockets are shut down) and refuses later ones.
class DbPool {
 public:
  explicit DbPool(DbSettings s) : settings_(std::move(s)) {}

  // Opens a connection and checks that the server answers.
  Connection Open() const {
    Connection c(mysql_init(nullptr), &mysql_close);
    if (!c) throw DbError("mysql_init failed", 0);
    MYSQL* m = c.get();
    const my_bool on = 1;
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    // A database that accepts and then hangs must not hold a gate: every
    // connect, read and write has its limit.
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &settings_.connectTimeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &settings_.ioTimeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &settings_.ioTimeout);
    if (!settings_.caFile.empty()) {
      mysql_optionsv(m, MYSQL_OPT_SSL_CA, settings_.caFile.c_str());
      mysql_optionsv(m, MYSQL_OPT_SSL_CAPATH, kSystemCaPath);
    }
    const char* db = settings_.database.empty() ? nullptr : settings_.database.c_str();
    if (mysql_real_connect(m, settings_.host.c_str(), settings_.user.c_str(), settings_.password.c_str(), db,
                           static_cast<unsigned>(settings_.port), nullptr, 0) == nullptr ||
        mysql_ping(m) != 0)
      throw Error(m);
    return c;
  }

  // Runs fn(MYSQL*) on a pooled connection. When the connection turns out to
  // be lost (a database restart), the idle ones are dropped too and fn runs
  // once more on a fresh connection.
  template <class F>
  void Run(F&& fn) {
    for (int attempt = 0;; ++attempt) {
      Lease lease = Borrow();
      try {
        fn(lease.c.get());
      } catch (const DbError& e) {
        if (!IsConnectionLost(e.code)) {
          Return(lease);
          throw Scrubbed(e);
        }
        DropIdle();
        if (attempt > 0 || Cancelled()) throw Scrubbed(e);
        continue;
      }
      Return(lease);
      return;
    }
  }

  // A connection just opened, for the next statement.
  void Keep(Connection c) {
    std::lock_guard lock(mu_);
    KeepIdle(c);
  }

  void Cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    idle_.clear();
    for (MYSQL* m : busy_) ::shutdown(mysql_get_socket(m), SHUT_RDWR);
  }

 private:
  static constexpr size_t kMaxIdle = 4;

  // A connection marked busy (Cancel reaches it) until it is handed back or
  // closed. Both happen under the pool's lock together with the unmarking, so
  // a connection another thread has borrowed meanwhile is never unmarked.
  struct Lease {
    DbPool& pool;
    Connection c;
    ~Lease() {
      if (!c) return;
      std::lock_guard lock(pool.mu_);
      pool.busy_.erase(c.get());
    }
  };

  void Return(Lease& lease) {
    std::lock_guard lock(mu_);
    busy_.erase(lease.c.get());
    KeepIdle(lease.c);
  }

  // The caller holds mu_; c stays with the caller when there is no room.
  void KeepIdle(Connection& c) {
    if (idle_.size() < kMaxIdle && !cancelled_) idle_.push_back(std::move(c));
  }

  bool Cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

  Lease Borrow() {
    Connection c(nullptr, &mysql_close);
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        c = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!c) c = Open();
    std::lock_guard lock(mu_);
    if (cancelled_) throw DbError("database access ended: the station is stopping", 0);
    busy_.insert(c.get());
    return Lease{*this, std::move(c)};
  }

  void DropIdle() {
    std::lock_guard lock(mu_);
    idle_.clear();
  }

  // The library's error texts do not carry the password; masking it anyway
  // keeps it out of every printed line even if a message ever echoed it.
  DbError Scrubbed(const DbError& e) const {
    std::string text = e.what();
    if (!settings_.password.empty())
      for (size_t at; (at = text.find(settings_.password)) != std::string::npos;)
        text.replace(at, settings_.password.size(), "******");
    return DbError(text, e.code);
  }

  DbError Error(MYSQL* m) const { return Scrubbed(DbError(mysql_error(m), mysql_errno(m))); }

  DbSettings settings_;
  std::mutex mu_;
  std::vector<Connection> idle_;
  std::set<MYSQL*> busy_;
  bool cancelled_ = false;
};

Database::Database(std::filesystem::path workDir, int port) : workDir_(std::move(workDir)), port_(port) {}

Database::~Database() = default;

std::shared_ptr<DbPool> Database::DBConnect() {
  return Guard("DBConnect", [&]() -> std::shared_ptr<DbPool> {
    // The client library must be set up once before threads open connections.
    static const int libraryReady = mysql_library_init(0, nullptr, nullptr);
    (void)libraryReady;
    const QIVConfig cfg = LoadConfig(workDir_);
    DbSettings s{cfg.Kingbase.IP, cfg.Kingbase.Username, cfg.Kingbase.Password, cfg.Kingbase.Name, port_, {},
                 Seconds(ConnectLimit(cfg)), Seconds(RequestLimit(cfg))};
    if (const auto ca = workDir_ / kDatabaseCaFile; std::filesystem::exists(ca)) s.caFile = ca;
    auto pool = std::make_shared<DbPool>(std::move(s));
    try {
      pool->Keep(pool->Open());
    } catch (const DbError& e) {
      OutLine(e.what());
      return nullptr;
    }
    return pool;
  });
}

std::shared_ptr<DbPool> Database::ConntectDB() {
  return Guard("ConntectDB", [&]() -> std::shared_ptr<DbPool> {
    std::lock_guard lock(cdbMu_);
    if (cancelled_) return nullptr;
    if (!cdb) cdb = DBConnect();
    return cdb;
  });
}

void Database::Cancel() {
  std::lock_guard lock(cdbMu_);
  cancelled_ = true;
  if (cdb) cdb->Cancel();
}

namespace {

// Runs fn on the shared handle; a failure is printed and passed on.
template <class F>
void RunPrinted(const std::shared_ptr<DbPool>& db, F&& fn) {
  try {
    if (!db) throw DbError("no database connection", 0);
    db->Run(std::forward<F>(fn));
  } catch (const DbError& e) {
    OutLine(e.what());
    throw;
  }
}

}  // namespace

std::vector<model::T_Congress> Database::GetAllCongress() {
  return Guard("GetAllCongress", [&] {
    std::vector<model::T_Congress> list;
    RunPrinted(ConntectDB(), [&](MYSQL* m) {
      list.clear();
      Statement st(m, kSelectCongress);
      st.Execute({});
      RowReader<model::SQLT_Congress> rows(st);
      for (auto f = rows.Next(); f != decltype(rows)::Fetch::End; f = rows.Next()) {
        if (f == decltype(rows)::Fetch::Unreadable) {
          OutLine(rows.error);
          return;
        }
        list.push_back(ToCongress(rows.row));
      }
    });
    return list;
  });
}

std::vector<model::T_Agenda> Database::GeAlltAgendaByCingressID(const std::string& Ag_CongressID) {
  return Guard("GeAlltAgendaByCingressID", [&] {
    std::vector<model::T_Agenda> list;
    RunPrinted(ConntectDB(), [&](MYSQL* m) {
      list.clear();
      Statement st(m, kSelectAgendas);
      st.Execute({Ag_CongressID});
      RowReader<model::SQLT_Agenda> rows(st);
      for (auto f = rows.Next(); f != decltype(rows)::Fetch::End; f = rows.Next()) {
        if (f == decltype(rows)::Fetch::Unreadable) OutLine(rows.error);
        list.push_back(ToAgenda(rows.row));
      }
    });
    return list;
  });
}

bool Database::UpdateAgendaPerson(const model::T_AgendaPerson& para) {
  return Guard("UpdateAgendaPerson", [&] {
    try {
      RunPrinted(ConntectDB(), [&](MYSQL* m) {
        Statement st(m, kUpdateAgendaPerson);
        st.Execute(UpdateParams(para));
      });
    } catch (const DbError&) {
      return false;  // printed already
    }
    return true;
  });
}

}  // namespace qiv::dal
