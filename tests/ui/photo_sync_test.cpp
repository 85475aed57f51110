// Photo synchronisation from a real vsftpd: the download into the photo
// folder behind a progress dialog, the notice of each layout, and the mend:
// an FTP failure gives the error dialog with its text and the station keeps
// running.
#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>

#include "UiTestSupport.h"
#include "Vsftpd.h"

namespace qiv::test {
namespace {

// Runs the photo download against a server whose root holds two files, one of them in a subfolder,
// so that recursion is covered too. The first test keeps one Gate through three layouts and
// compares the local copies with the texts written by the fixture; the second builds a new Gate
// for each failing configuration. Both press the same button and then poll the top-level windows
// for the outcome.
void Put(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

class PhotoSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put(ftp_.root() / "PersonImage/photo0001.jpg", "photo one");
    Put(ftp_.root() / "PersonImage/staff/photo0002.jpg", "photo two");
  }
  Vsftpd ftp_;
};

TEST_F(PhotoSyncTest, DownloadsThePhotosAndShowsTheNoticeOfEachLayout) {
  Gate gate({.ftpPort = std::to_string(ftp_.port())}, nullptr);
  struct Case {
    int layout;  // -1: the idle layout of the start
    const char* notice;
  };
  for (const Case& c : {Case{-1, "同步照片完成!"}, Case{2, "同步照片完成"}, Case{3, "同步照片完成!!"}}) {
    SCOPED_TRACE(c.notice);
    // Without this, the files of the previous round would satisfy the content checks even if this
    // round downloaded nothing.
    std::filesystem::remove_all(gate.Dir() / "PersonImage");
    // The -1 case has to come first: all rounds share one gate, and nothing here returns it to its
    // starting layout.
    if (c.layout >= 0) gate.Windows().SetLayout(c.layout, "", "");
    // Capturing starts before the press so that no output is missed, and ends before the assertion
    // so that a failed wait does not leave the capture open.
    testing::internal::CaptureStdout();
    Click(gate.Main().Content(), "syncPhotos");
    const bool noticed = WaitFor([] { return TopLevel("notice", "提示") != nullptr; });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(noticed) << ErrorDialogText().toStdString();
    QWidget* notice = TopLevel("notice", "提示");
    EXPECT_EQ(notice->findChild<QLabel*>()->text(), QString(c.notice));
    EXPECT_EQ(notice->size(), QSize(200, 100));
    if (c.layout < 0) Screenshot(notice, "notice-photo-sync");
    EXPECT_EQ(ReadFile(gate.Dir() / "PersonImage/photo0001.jpg"), "photo one");
    EXPECT_EQ(ReadFile(gate.Dir() / "PersonImage/staff/photo0002.jpg"), "photo two");
    EXPECT_NE(out.find("文件夹下载完成，保存路径: ./PersonImage\n"), std::string::npos) << out;
    EXPECT_EQ(TopLevel("photoSyncProgress"), nullptr) << "the progress dialog stays";
    // Waiting for the notice to go also protects the next round, whose wait would otherwise be met
    // at once by this old notice.
    EXPECT_TRUE(WaitFor([] { return TopLevel("notice", "提示") == nullptr; }, 5s)) << "the notice stays";
  }
}

TEST_F(PhotoSyncTest, FailureGivesTheErrorDialogAndTheStationGoesOn) {
  struct Case {
    const char* what;
    GateConfig config;
    const char* text;
  };
  const std::string port = std::to_string(ftp_.port());
  // Each case makes one step fail: the connection, then the login, then the folder download. The
  // last two keep the real port so that they get past the connection.
  const std::vector<Case> cases = {
      {"server unreachable", {.ftpPort = std::to_string(FreeTcpPort())}, "连接到 FTP 服务器失败: "},
      {"login refused", {.ftpPort = port, .ftpUser = "nobody"}, "登录失败: "},
      {"remote folder missing", {.ftpPort = port, .ftpPath = "/no-such-folder"}, "下载文件夹失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gate gate(c.config, nullptr);
    Log::Capture log;
    Click(gate.Main().Content(), "syncPhotos");
    ASSERT_TRUE(WaitFor([] { return !ErrorDialogText().isEmpty(); }));
    // Only the fixed beginning is compared; the reason that follows the colon is left open.
    EXPECT_TRUE(ErrorDialogText().startsWith(c.text)) << ErrorDialogText().toStdString();
    EXPECT_NE(log.Text().find(std::string("[-ERROR-] [-") + c.text), std::string::npos) << log.Text();
    EXPECT_EQ(TopLevel("notice", "提示"), nullptr);
    EXPECT_TRUE(gate.Main().isVisible());
    EXPECT_TRUE(gate.events.empty()) << "the station was ended";
    // The first dialog must be gone before the second press, or the wait below would find its text
    // and prove nothing.
    CloseDialogs();
    // The next press runs again.
    Click(gate.Main().Content(), "syncPhotos");
    EXPECT_TRUE(WaitFor([] { return !ErrorDialogText().isEmpty(); }));
  }
}

}  // namespace
}  // namespace qiv::test
