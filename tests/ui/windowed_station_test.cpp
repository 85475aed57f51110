// The real qiv-station with its window on an X server of its own (Xvfb, no
// window manager): the window comes up with its title, the browser it
// launched runs (a stub script standing in for Chromium), and a close request
// from the window frame (WM_DELETE_WINDOW, as a window manager sends it)
// ends both the browser and the station.
#include <signal.h>
#include <sys/stat.h>

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "UiTestSupport.h"
#include "VirtualDisplay.h"
#include "XClient.h"

namespace qiv::test {
namespace {

// A process that exists and has not ended (a zombie has ended).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(WindowedStation, ClosedByTheWindowFrameLeavesNeitherStationNorBrowser) {
  const VirtualDisplay xvfb(kStartLimit);
  const std::string& display = xvfb.Name();

  TempDir work;
  const std::filesystem::path stub = work.Write("browser-stub",
                                                "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/browser.pid\"\n"
                                                "exec sleep 600\n");
  ::chmod(stub.c_str(), 0755);
  work.Write("Config.ini", "[CheckInDoor]\nDoorName = door-x\nChromePath = " + stub.string() +
                               "\nBigPara = 1\nIconType = 1\n\n[SeverData]\nServerIP = 127.0.0.1\n\n[Other]\nISServer = false\n");

  // The station's own scale setting (0.5) applies: no scale in its environment.
  ChildProcess station({"env", "-u", "QT_SCALE_FACTOR", "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                        (BinaryDir() / "src/app/qiv-station").string(), "--http-port", "0"},
                       {.workDir = work.path()});
  XClient x(display);
  ASSERT_TRUE(x.Connected()) << "cannot open " << display;
  XClient::WindowId window = 0;
  ASSERT_TRUE(WaitUntil([&] { return (window = x.FindWindow("岚峤报道门系统")) != 0; }, kStartLimit))
      << station.Output() << station.Errors();
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(work / "browser.pid"); }, kStartLimit))
      << "the browser was not launched\n" << station.Output();
  const pid_t browser = std::stoi(ReadFile(work / "browser.pid"));
  EXPECT_TRUE(Alive(browser));
  EXPECT_NE(station.Output().find("=============\n"), std::string::npos) << station.Output();

  std::this_thread::sleep_for(1s);  // let the first frames be drawn
  const XClient::Screen grab = x.Grab();
  ASSERT_GT(grab.width, 0);
  QImage screen(grab.width, grab.height, QImage::Format_RGB32);
  for (int y = 0; y < grab.height; ++y)
    for (int col = 0; col < grab.width; ++col)
      screen.setPixel(col, y, 0xFF000000u | grab.pixels[static_cast<size_t>(y) * grab.width + col]);
  const std::filesystem::path out = BinaryDir() / "test-output/ui";
  std::filesystem::create_directories(out);
  EXPECT_TRUE(screen.save(QString::fromStdString((out / "windowed-station.png").string())));

  x.SendDelete(window);
  const std::optional<int> status = station.WaitExit(kEventLimit);
  ASSERT_TRUE(status.has_value()) << "the station still runs\n" << station.Output();
  EXPECT_NE(station.Output().find("正在执行自定义操作..."), std::string::npos) << station.Output();
  EXPECT_TRUE(WaitUntil([&] { return !Alive(browser); }, kEventLimit)) << "the browser stub still runs";
  if (Alive(browser)) ::kill(browser, SIGKILL);
}

}  // namespace
}  // namespace qiv::test
