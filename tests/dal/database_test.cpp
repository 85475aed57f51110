#include "dal/Database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "MariaDb.h"
#include "SilentServer.h"
#include "TestSupport.h"
#include "dal/AgendaPersonWriter.h"

namespace qiv::dal {
namespace {

using test::MariaDb;

// One throw-away server per test process, loaded with the schema, the demo
// seed rows and a few rows for the edge cases.
class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new MariaDb();
    const auto tools = test::SourceDir() / "tools" / "conference-server";
    server_->ExecuteFile(tools / "schema.sql");
    server_->ExecuteFile(tools / "seed.sql");
    server_->Execute(
        "USE dbcongress;"
        "INSERT INTO T_Congress (Co_ID, Co_Name, Co_Serial) VALUES ('co''quote', '引号大会', 2),"
        " ('co-empty', '无议程大会', 3), ('co-null', NULL, 4);"
        "INSERT INTO T_Agenda (Ag_ID, Ag_CongressID, Ag_Name, Ag_Serial) VALUES ('q-2', 'co''quote', 'second', 2),"
        " ('q-1', 'co''quote', 'first', 1), ('x-1', 'co', 'prefix only', 1);");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A station working directory whose Config.ini names the test server
  // (`more`: further sections of the file).
  static void WriteStation(const test::TempDir& dir, const std::string& password = MariaDb::kPassword,
                           const std::string& more = "") {
    dir.Write("Config.ini", "[Kingbase]\nIP = 127.0.0.1\nName = dbcongress\nUsername = " +
                                std::string(MariaDb::kUser) + "\nPassword = " + password + "\n" + more);
    std::filesystem::copy_file(server_->CaFile(), dir / kDatabaseCaFile,
                               std::filesystem::copy_options::overwrite_existing);
  }

  DatabaseTest() { WriteStation(dir_); }

  static MariaDb* server_;
  test::TempDir dir_;
  Database db_{dir_.path(), server_->port()};
};

MariaDb* DatabaseTest::server_ = nullptr;

TEST_F(DatabaseTest, CongressesAreReadByColumnPosition) {
  const auto list = db_.GetAllCongress();
  ASSERT_EQ(list.size(), 4u);
  const auto find = [&](const std::string& id) {
    for (const auto& c : list)
      if (c.ID == id) return c;
    ADD_FAILURE() << id;
    return model::T_Congress{};
  };
  const auto demo = find("co-demo-2025");
  EXPECT_EQ(demo.Co_Name, "第十四届人民代表大会第三次会议");
  EXPECT_EQ(demo.Co_HostUnit, "大会秘书处");
  EXPECT_EQ(demo.Co_AheadTime, 30);
  EXPECT_EQ(demo.Co_serial, 1);
  EXPECT_EQ(demo.Co_StartTime.Local().DateTimeText(), "2025-03-05 09:00:00");
  EXPECT_EQ(demo.Co_CheckInEndTime.Local().DateTimeText(), "2025-03-05 09:00:00");
  const auto null = find("co-null");
  EXPECT_EQ(null.Co_Name, "");
  EXPECT_TRUE(null.Co_StartTime.IsZero());
  EXPECT_EQ(null.Co_serial, 4);
}

TEST_F(DatabaseTest, AgendasOfExactlyOneCongressInSerialOrder) {
  struct Case {
    std::string congress;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {{"co-demo-2025", {"ag-demo-1", "ag-demo-2"}},
                                   {"co'quote", {"q-1", "q-2"}},
                                   {"co-empty", {}},
                                   {"' OR '1'='1", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.congress);
    std::vector<std::string> ids;
    for (const auto& a : db_.GeAlltAgendaByCingressID(c.congress)) {
      ids.push_back(a.ID);
      EXPECT_EQ(a.Ag_CongressID, c.congress);
      EXPECT_TRUE(a.AllAgPerson.empty());
    }
    EXPECT_EQ(ids, c.ids);
  }
  const auto demo = db_.GeAlltAgendaByCingressID("co-demo-2025");
  EXPECT_EQ(demo.at(0).Ag_Name, "开幕大会");
  EXPECT_EQ(demo.at(1).Ag_Serial, 2);
}

TEST_F(DatabaseTest, UpdateWritesEveryMemberAsTextWithTimesInTheirOwnZone) {
  model::T_AgendaPerson p;
  p.AP_ID = "ap0002";
  p.AP_AgendaID = "ag-demo-1";
  p.AP_StaffID = "st0002";
  p.AP_CheckState = 1;
  p.AP_VotePower = 1;
  p.AP_Status = "1";
  p.AP_Remark = "备注 'x'";
  p.AP_CheckInTime = *Time::ParseRFC3339("2024-03-05T08:30:00+08:00");
  EXPECT_TRUE(db_.UpdateAgendaPerson(p));
  EXPECT_EQ(server_->Query("SELECT AP_CheckState, AP_CheckInTime, AP_CheckOutTime, AP_Status, AP_Remark, "
                           "AP_VotePower FROM dbcongress.T_AgendaPerson WHERE AP_ID = 'ap0002'"),
            "1\t2024-03-05 08:30:00\t0001-01-01 00:00:00\t1\t备注 'x'\t1\n");

  p.AP_CheckOutTime = *Time::ParseRFC3339("2024-03-05T01:00:00Z");
  EXPECT_TRUE(db_.UpdateAgendaPerson(p));
  EXPECT_EQ(server_->Query("SELECT AP_CheckOutTime FROM dbcongress.T_AgendaPerson WHERE AP_ID = 'ap0002'"),
            "2024-03-05 01:00:00\n");

  p.AP_ID = "no-such-attendee";
  EXPECT_TRUE(db_.UpdateAgendaPerson(p));
}

TEST_F(DatabaseTest, UnreadableRowsArePrinted) {
  // Columns whose values cannot be converted to the row record's types.
  server_->Execute(
      "USE dbcongress; ALTER TABLE T_Congress MODIFY Co_AheadTime VARCHAR(16);"
      "UPDATE T_Congress SET Co_AheadTime = 'soon' WHERE Co_ID = 'co-null';"
      "ALTER TABLE T_Agenda MODIFY Ag_Serial VARCHAR(16);"
      "INSERT INTO T_Agenda (Ag_ID, Ag_CongressID, Ag_Name, Ag_Serial) VALUES ('e-1', 'co-empty', 'odd', 'first');");
  ::testing::internal::CaptureStdout();
  const auto congresses = db_.GetAllCongress();
  const auto agendas = db_.GeAlltAgendaByCingressID("co-empty");
  const std::string out = ::testing::internal::GetCapturedStdout();
  server_->Execute(
      "USE dbcongress; UPDATE T_Congress SET Co_AheadTime = NULL WHERE Co_ID = 'co-null';"
      "ALTER TABLE T_Congress MODIFY Co_AheadTime INT; DELETE FROM T_Agenda WHERE Ag_ID = 'e-1';"
      "ALTER TABLE T_Agenda MODIFY Ag_Serial INT;");

  // Congresses: the rows before the unreadable one (rows come in key order, co-null last).
  EXPECT_EQ(congresses.size(), 3u);
  // Agendas: the row is kept with what could be read.
  ASSERT_EQ(agendas.size(), 1u);
  EXPECT_EQ(agendas[0].Ag_Name, "odd");
  EXPECT_EQ(out, "cannot read column 9\ncannot read column 11\n");
}

TEST_F(DatabaseTest, TwoThreadsShareOneHandle) {
  std::shared_ptr<DbPool> seen[2];
  std::thread reader([&] {
    seen[0] = db_.ConntectDB();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(db_.GetAllCongress().size(), 4u);
  });
  std::thread writer([&] {
    seen[1] = db_.ConntectDB();
    model::T_AgendaPerson p;
    p.AP_ID = "ap0010";
    for (int i = 0; i < 20; ++i) {
      p.AP_CheckState = i % 2;
      EXPECT_TRUE(db_.UpdateAgendaPerson(p));
    }
  });
  reader.join();
  writer.join();
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(DatabaseTest, RefusedConnectionsPrintTheErrorButNeverThePassword) {
  struct Case {
    std::string name;
    std::function<void(const test::TempDir&)> prepare;
  };
  const std::vector<Case> cases = {
      {"wrong CA", [](const test::TempDir& d) {
         std::filesystem::copy_file(server_->OtherCaFile(), d / kDatabaseCaFile,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
      {"system CAs only", [](const test::TempDir& d) { std::filesystem::remove(d / kDatabaseCaFile); }},
      {"wrong password", [](const test::TempDir& d) { WriteStation(d, "wrong-Pw-for-tests'42"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir station;
    WriteStation(station);
    c.prepare(station);
    Database db(station.path(), server_->port());
    Log::Capture log;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(db.GetAllCongress().empty());
    EXPECT_FALSE(db.UpdateAgendaPerson({}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty());
    EXPECT_NE(log.Text().find("GetAllCongress:"), std::string::npos);
    for (const std::string& text : {out, log.Text()}) {
      EXPECT_EQ(text.find("Pw-for-tests"), std::string::npos) << text;
    }
  }
}

TEST_F(DatabaseTest, ReconnectsAfterTheDatabaseWasDown) {
  ASSERT_EQ(db_.GetAllCongress().size(), 4u);
  server_->Stop();

  Database fresh(dir_.path(), server_->port());
  ::testing::internal::CaptureStdout();
  {
    Log::Capture log;
    EXPECT_TRUE(db_.GetAllCongress().empty());
    EXPECT_FALSE(db_.UpdateAgendaPerson({}));
    EXPECT_EQ(fresh.ConntectDB(), nullptr);
    EXPECT_NE(log.Text().find("GetAllCongress:"), std::string::npos);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("connect"), std::string::npos) << out;

  server_->Start();
  EXPECT_EQ(db_.GetAllCongress().size(), 4u);
  EXPECT_EQ(fresh.GetAllCongress().size(), 4u);  // a failed first connection is tried again
}

// A database that stops answering in the middle of the session: statements
// give up within the configured limits, the server gate's writer keeps the
// rows and writes them, in order, once the database answers again.
TEST_F(DatabaseTest, FrozenDatabaseTimesOutAndQueuedRowsArriveAfterwards) {
  WriteStation(dir_, MariaDb::kPassword, "[Other]\nConnectTimeout = 1\nRequestTimeout = 1\n");
  Database db(dir_.path(), server_->port());
  model::T_AgendaPerson p;
  p.AP_ID = "ap0003";
  p.AP_CheckState = 0;
  ASSERT_TRUE(db.UpdateAgendaPerson(p));  // the pool holds a live connection now

  AgendaPersonWriter writer([&](const model::T_AgendaPerson& row) { return db.UpdateAgendaPerson(row); },
                            std::chrono::milliseconds(200));
  server_->Pause();
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.UpdateAgendaPerson(p));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  for (int64_t state : {1, 0, 1}) {  // the attendee's later states replace a waiting one
    p.AP_CheckState = state;
    writer.Queue(p);
  }
  model::T_AgendaPerson other;
  other.AP_ID = "ap0004";
  other.AP_CheckState = 1;
  writer.Queue(other);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  server_->Resume();
  writer.WaitWritten();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(server_->Query("SELECT AP_ID, AP_CheckState FROM dbcongress.T_AgendaPerson WHERE AP_ID IN "
                           "('ap0003', 'ap0004') ORDER BY AP_ID"),
            "ap0003\t1\nap0004\t1\n");
}

// Cancel (the station stopping) ends a statement waiting for a frozen
// database at once instead of at the request limit, and refuses later ones.
TEST_F(DatabaseTest, CancelEndsAStatementInFlight) {
  WriteStation(dir_, MariaDb::kPassword, "[Other]\nRequestTimeout = 30\n");
  Database db(dir_.path(), server_->port());
  model::T_AgendaPerson p;
  p.AP_ID = "ap0003";
  ASSERT_TRUE(db.UpdateAgendaPerson(p));  // the pool holds a live connection now

  server_->Pause();
  ::testing::internal::CaptureStdout();
  auto write = std::async(std::launch::async, [&] { return db.UpdateAgendaPerson(p); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the statement waits for its answer now
  const auto start = std::chrono::steady_clock::now();
  db.Cancel();
  const bool written = write.get();
  const auto took = std::chrono::steady_clock::now() - start;
  server_->Resume();
  const bool later = db.UpdateAgendaPerson(p);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(written);
  EXPECT_LT(took, std::chrono::seconds(5)) << "the statement ran into its request limit";
  EXPECT_FALSE(later);
}

// A port that was free when picked may be taken before the server binds it
// (tests run in parallel and open listeners all the time): the fixture then
// starts on another port instead of failing the suite.
TEST(MariaDbFixture, StartsWhenThePortItPickedIsTakenMeanwhile) {
  test::SilentServer taken;  // a listener on the first port handed out
  int picks = 0;
  test::MariaDbOptions options;
  options.pickPort = [&] { return ++picks == 1 ? taken.port() : test::FreeTcpPort(); };
  MariaDb server(options);
  EXPECT_EQ(picks, 2);
  EXPECT_NE(server.port(), taken.port());
  EXPECT_EQ(server.Query("SELECT 1"), "1\n");
}

}  // namespace
}  // namespace qiv::dal
