/*
 * Tests the way from ini text to a configuration record in three layers. ParseIni splits text into
 * entries and an error, ApplyIni writes text into a QIVConfig and returns its problems as a
 * string, and LoadConfig does so for the Config.ini of a folder and prints the problem. An empty
 * string stands for success in the first two. What was read before a bad line stays in effect, so
 * the tests check the record as well as the error.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/Config.h"
#include "common/Ini.h"

namespace qiv {
namespace {

// f must return normally and must not capture stdout itself: googletest allows one capture at a
// time, and an exception would skip the call that ends it.
std::string Capture(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(ParseIni, LinesCommentsAndQuotes) {
  // An unquoted # ends DoorName's value at "door 1", while ; and # inside quotes belong to
  // FtpPath. Backslashes stay as they are, and the \r of the section line must not reach its name.
  const IniParse p = ParseIni(
      "; comment\n"
      "  # another\n"
      "\n"
      "[ CheckInDoor ]  ; trailing\r\n"
      "DoorName = door 1 # note\n"
      "ChromePath = \"C:\\Program Files\\c.exe\"  ; quoted\n"
      "FtpPath=\"/a;b#c\"\n"
      "ISServer\n"
      "Empty =\n");
  ASSERT_EQ(p.error, "");
  struct Want {
    IniEntry::Kind kind;
    const char* name;
    const char* value;
  } want[] = {
      {IniEntry::Kind::Section, "CheckInDoor", ""},
      {IniEntry::Kind::Setting, "DoorName", "door 1"},
      {IniEntry::Kind::Setting, "ChromePath", "C:\\Program Files\\c.exe"},
      {IniEntry::Kind::Setting, "FtpPath", "/a;b#c"},
      {IniEntry::Kind::Setting, "ISServer", "true"},
      {IniEntry::Kind::Setting, "Empty", ""},
  };
  // Ends the test on a wrong count, because the loop below indexes p.entries by the size of want.
  ASSERT_EQ(p.entries.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.entries[i].kind, want[i].kind);
    EXPECT_EQ(p.entries[i].name, want[i].name);
    EXPECT_EQ(p.entries[i].value, want[i].value);
  }
  EXPECT_EQ(p.entries[1].line, 5);
}

TEST(ParseIni, MalformedLineEndsTheParse) {
  for (const char* bad : {"[Other", "[]", "= value", "Key = \"open", "[a]b]"}) {
    SCOPED_TRACE(bad);
    const IniParse p = ParseIni(std::string("[Kingbase]\nIP=1\n") + bad + "\nName=x\n");
    // The two entries are the section and IP; Name, after the bad third line, is not reached.
    EXPECT_EQ(p.entries.size(), 2u);
    EXPECT_NE(p.error.find("line 3"), std::string::npos) << p.error;
  }
}

TEST(ApplyIni, ExampleFileFillsEveryKeyWithoutProblems) {
  QIVConfig c;
  // An empty result means that the example file holds no name ApplyIni does not know and no value
  // it cannot convert, so a key added there needs its field too.
  EXPECT_EQ(ApplyIni(test::ReadFile(test::SourceDir() / "Config.ini.example"), c), "");
  EXPECT_EQ(c.Kingbase.Name, "dbcongress");
  EXPECT_EQ(c.CheckInDoor.DoorName, "door-demo-1");
  EXPECT_EQ(c.CheckInDoor.BaudRate, 9600);
  EXPECT_EQ(c.CheckInDoor.FTPtpPassword, "");
  EXPECT_EQ(c.CheckInDoor.ChromePath, "");  // empty: the installed browser launcher
  EXPECT_FLOAT_EQ(c.CheckInDoor.BigPara, 1.0f);
  EXPECT_EQ(c.SeverData.ServerIP, "127.0.0.1");
  EXPECT_FALSE(c.Other.ISServer);
}

TEST(ApplyIni, NamesMatchWithoutRegardToCase) {
  QIVConfig c;
  EXPECT_EQ(ApplyIni("[severdata]\nserverip = "
                     "10.0.0.5\n[OTHER]\nisserver\nDTYPE=-3\n[checkindoor]\nbigpara=+1.5\nbaudrate=+9600\n",
                     c),
            "");
  EXPECT_EQ(c.CheckInDoor.BaudRate, 9600);
  EXPECT_EQ(c.SeverData.ServerIP, "10.0.0.5");
  EXPECT_TRUE(c.Other.ISServer);
  EXPECT_EQ(c.Other.Dtype, -3);
  EXPECT_FLOAT_EQ(c.CheckInDoor.BigPara, 1.5f);
}

TEST(ApplyIni, BooleanSpellings) {
  const std::pair<const char*, bool> cases[] = {{"true", true}, {"yes", true},    {"on", true},  {"1", true},
                                                {"TRUE", true}, {"false", false}, {"no", false}, {"off", false},
                                                {"0", false},   {"Off", false}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    QIVConfig c;
    // Starts from the opposite value, so a spelling that leaves the field untouched fails the
    // test.
    c.Other.ISServer = !want;
    EXPECT_EQ(ApplyIni(std::string("[Other]\nISServer=") + text + "\n", c), "");
    EXPECT_EQ(c.Other.ISServer, want);
  }
}

TEST(ApplyIni, UnconvertibleValueEndsTheReadThere) {
  // The whole value must convert: 96OO ends in two letters O, the twenty digits overflow an int,
  // inf is not accepted as a number here, and only one sign may lead.
  const struct {
    const char* line;
    const char* key;
  } cases[] = {
      {"BaudRate = fast", "BaudRate"}, {"BaudRate = 96OO", "BaudRate"}, {"BaudRate = 99999999999999999999", "BaudRate"},
      {"BigPara = big", "BigPara"},    {"BigPara = inf", "BigPara"},    {"BaudRate = +-9600", "BaudRate"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    QIVConfig c;
    // The bad line sits between good ones: PortName before it is kept, while DoorName after it and
    // even the next section stay unread.
    const std::string problem =
        ApplyIni(std::string("[CheckInDoor]\nPortName=ttyS1\n") + tc.line + "\nDoorName=d\n[Other]\nISServer=1\n", c);
    EXPECT_NE(problem.find(std::string("CheckInDoor.") + tc.key), std::string::npos) << problem;
    EXPECT_EQ(c.CheckInDoor.PortName, "ttyS1");
    EXPECT_EQ(c.CheckInDoor.DoorName, "");
    EXPECT_FALSE(c.Other.ISServer);
  }
  QIVConfig c;
  EXPECT_NE(ApplyIni("[Other]\nISServer=maybe\n", c), "");
  EXPECT_NE(ApplyIni("[CheckInDoor]\nBaudRate\n", c), "");  // a bare key reads "true"
}

TEST(ApplyIni, UnknownNamesAreReportedAndTheRestIsRead) {
  QIVConfig c;
  // Unlike a bad value, an unknown name does not stop the read. The IP under [Extra] must neither
  // land in Kingbase nor show its value in the report.
  const std::string problem =
      ApplyIni("Stray=1\n[CheckInDoor]\nColor=red\nDoorName=d1\n[Extra]\nIP=9.9.9.9\n[Kingbase]\nIP=1.2.3.4\n", c);
  EXPECT_EQ(c.CheckInDoor.DoorName, "d1");
  EXPECT_EQ(c.Kingbase.IP, "1.2.3.4");
  for (const char* part : {"Stray", "Color", "[Extra]"}) EXPECT_NE(problem.find(part), std::string::npos) << problem;
  EXPECT_EQ(problem.find("9.9.9.9"), std::string::npos);
}

TEST(ApplyIni, ByteOrderMarkIsNotPartOfTheFirstSection) {
  QIVConfig c;
  EXPECT_EQ(ApplyIni("\xEF\xBB\xBF[Kingbase]\r\nIP=1.2.3.4\r\n", c), "");
  EXPECT_EQ(c.Kingbase.IP, "1.2.3.4");
}

TEST(ApplyIni, EmptyNumberKeepsItsEmptyValue) {
  QIVConfig c;
  // An empty value is not a failed conversion: nothing is reported and BaudRate is 0.
  EXPECT_EQ(ApplyIni("[CheckInDoor]\nBaudRate=\nBigPara=\n[Other]\nDShow=\n", c), "");
  EXPECT_EQ(c.CheckInDoor.BaudRate, 0);
}

TEST(LoadConfig, AbsentFilePrintsOneLineAndGivesEmptyRecord) {
  test::TempDir dir;
  QIVConfig c;
  const std::string out = Capture([&] { c = LoadConfig(dir.path()); });
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(out.rfind("Failed to parse config file: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(c.SeverData.ServerIP, "");
  EXPECT_FALSE(c.Other.ISServer);
}

TEST(LoadConfig, ReadsTheFileAgainOnEveryCall) {
  test::TempDir dir;
  dir.Write("Config.ini", "[SeverData]\nServerIP=10.0.0.1\n");
  // The outer comparison shows that a good file prints nothing; the inner one checks the value.
  EXPECT_EQ(Capture([&] { EXPECT_EQ(LoadConfig(dir.path()).SeverData.ServerIP, "10.0.0.1"); }), "");
  dir.Write("Config.ini", "[SeverData]\nServerIP=10.0.0.2\n");
  EXPECT_EQ(LoadConfig(dir.path()).SeverData.ServerIP, "10.0.0.2");
  // Without an argument LoadConfig reads from the working folder. cwd is declared after dir and so
  // is destroyed before it.
  test::ScopedCwd cwd(dir.path());
  EXPECT_EQ(LoadConfig().SeverData.ServerIP, "10.0.0.2");
}

TEST(LoadConfig, ProblemLineNamesTheProblem) {
  test::TempDir dir;
  dir.Write("Config.ini", "[CheckInDoor]\nDoorName=a\nBaudRate=x\n");
  QIVConfig c;
  const std::string out = Capture([&] { c = LoadConfig(dir.path()); });
  EXPECT_EQ(out, "Failed to parse config file: line 3: cannot convert CheckInDoor.BaudRate value \"x\"\n");
  EXPECT_EQ(c.CheckInDoor.DoorName, "a");
}

}  // namespace
}  // namespace qiv
