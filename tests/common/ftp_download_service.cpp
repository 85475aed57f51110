// DownloadDir against a real vsftpd on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "Vsftpd.h"
#include "common/Ftp.h"

namespace qiv {
namespace {

// googletest builds a new fixture for each test, so every test has its own server, remote tree and
// local folder.
class FtpDownload : public testing::Test {
 protected:
  void SetUp() override {
    const auto photos = server_.root() / "photos";
    Put(photos / "a.jpg", "AAAA");
    Put(photos / "子目录" / "张三.jpg", "张三的照片");
    // 200000 bytes are more than one IP packet can carry, so this file arrives in pieces.
    Put(photos / "子目录" / "深" / "c.jpg", std::string(200000, 'c'));
    // With mode 0 the file is still listed, but its transfer fails.
    Put(photos / "secret.jpg", "unreadable");
    ::chmod((photos / "secret.jpg").c_str(), 0);
    std::filesystem::create_symlink("a.jpg", photos / "link.jpg");
    // The password is a distinctive word, so the tests can search logs and error texts for it.
    conn_ = {"127.0.0.1", std::to_string(server_.port()), "anonymous", "s3cr3t-pass"};
  }

  // Only the direct parent gets mode 0755, so each folder level needs a file of its own put into
  // it; otherwise a strict umask could keep the server out of that level.
  static void Put(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.parent_path().c_str(), 0755);
  }

  test::Vsftpd server_;
  test::TempDir local_;
  FtpConnection conn_;
};

TEST_F(FtpDownload, CopiesTreeSkipsFailingFileAndKeepsItsOldCopy) {
  const auto dest = local_ / "deep" / "PersonImage";
  std::filesystem::create_directories(dest);
  // Stands in the place of the file whose transfer will fail, to show that a failure does not
  // touch it.
  std::ofstream(dest / "secret.jpg") << "earlier copy";
  Log::Capture log;
  testing::internal::CaptureStdout();
  // One failing file does not fail the run: the result is empty and the failure appears only in
  // the log.
  EXPECT_EQ(DownloadDir(conn_, "/photos", dest), "");
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(test::ReadFile(dest / "a.jpg"), "AAAA");
  EXPECT_EQ(test::ReadFile(dest / "子目录" / "张三.jpg"), "张三的照片");
  EXPECT_EQ(test::ReadFile(dest / "子目录" / "深" / "c.jpg"), std::string(200000, 'c'));
  EXPECT_EQ(test::ReadFile(dest / "secret.jpg"), "earlier copy");
  EXPECT_FALSE(std::filesystem::exists(dest / "link.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dest / "secret.jpg.part"));
  for (const char* line : {"已下载文件: /photos/a.jpg\n", "已下载文件: /photos/子目录/张三.jpg\n",
                           "已下载文件: /photos/子目录/深/c.jpg\n"})
    EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;

  const auto lines = log.Lines();
  // Exactly one line also shows that the skipped link is not logged as a failure.
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find("[-INFO-] [-下载文件失败: /photos/secret.jpg"), std::string::npos) << lines[0];
  EXPECT_EQ(log.Text().find(conn_.password), std::string::npos);
}

TEST_F(FtpDownload, ListAndLocalFolderFailuresAreReturned) {
  const std::string missing = DownloadDir(conn_, "/no-such-folder", local_ / "x");
  EXPECT_NE(missing, "");
  // The remote folder fails to list before a local one is made for it.
  EXPECT_FALSE(std::filesystem::exists(local_ / "x"));
  local_.Write("file", "");
  // "file" is a regular file, so no folder can be created below it.
  EXPECT_NE(DownloadDir(conn_, "/photos", local_ / "file" / "sub"), "");
  conn_.port = std::to_string(test::FreeTcpPort());
  const std::string refused = DownloadDir(conn_, "/photos", local_ / "y");
  EXPECT_NE(refused, "");
  EXPECT_EQ(refused.find(conn_.password), std::string::npos);
}

TEST_F(FtpDownload, ProgressCountsTheTreesFilesAndCancelEndsTheRun) {
  std::vector<std::pair<size_t, size_t>> steps;
  DownloadObserver all;
  all.progress = [&](size_t done, size_t total) { steps.emplace_back(done, total); };
  EXPECT_EQ(DownloadDir(conn_, "/photos", local_ / "all", all), "");
  // a.jpg, secret.jpg (fails, still counted), 子目录/张三.jpg, 子目录/深/c.jpg; the link is no file.
  const std::vector<std::pair<size_t, size_t>> expected{{1, 4}, {2, 4}, {3, 4}, {4, 4}};
  // The total is already 4 at the first step, so the tree is counted before progress is first
  // reported.
  EXPECT_EQ(steps, expected);

  DownloadObserver stopAfterOne;
  size_t done = 0;
  stopAfterOne.progress = [&](size_t d, size_t) { done = d; };
  // Turns true once the first file is reported; the run must then end before a second one, leaving
  // done at 1.
  stopAfterOne.cancelled = [&] { return done >= 1; };
  EXPECT_EQ(DownloadDir(conn_, "/photos", local_ / "some", stopAfterOne), kDownloadCancelled);
  EXPECT_EQ(done, 1u);
}

TEST_F(FtpDownload, LoginReportsTheCurrentFolder) {
  const FtpLoginResult r = FtpLogin(conn_);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.currentDir, "/");
  EXPECT_EQ(r.failed, FtpLoginResult::Failure::None);
  FtpConnection stranger = conn_;
  stranger.user = "nobody";
  EXPECT_EQ(FtpLogin(stranger).failed, FtpLoginResult::Failure::Login);
  // Nothing listens on the free port, so the attempt ends at Connect and the wrong user name no
  // longer matters.
  stranger.port = std::to_string(test::FreeTcpPort());
  EXPECT_EQ(FtpLogin(stranger).failed, FtpLoginResult::Failure::Connect);
}

}  // namespace
}  // namespace qiv
