/*
 * Starts the big-screen browser, waits for its end and kills it on request, and prints the
 * built-in scene as text. SMainWindowControl reads the settings, builds the arguments, starts the
 * browser through Spawn, dumps the scene once and then blocks in WaitForExit. KillBrowser runs on
 * another thread and meets it through chrome_ and stopping_, both under mu_; reaped_ tells it that
 * the process has been collected. The status hook uses none of this state.
 */
#include "core/BigScreenLauncher.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Out.h"
#include "common/Spawn.h"

namespace qiv::core {
namespace {

// The scene description of the meeting-view designer that the status hook dumps:
// the zoom element, the emblem picture, and two red headers bound to the congress
// name (system attribute 4) and the agenda name (6).
constexpr std::string_view kScene = R"([
  {
    "id": "屏幕缩放值",
    "type": "屏幕缩放值",
    "zoom": {"scale": 1, "minScale": 0.2, "maxScale": 4},
    "camera": {"fov": 45, "near": 1, "far": 2000, "distance": 126, "position": {"x": 0, "y": 0, "z": 126}},
    "target": {"x": 0, "y": 0, "z": 0}
  },
  {
    "id": "图片控件-1",
    "type": "图片控件",
    "name": "会徽",
    "src": "upload/screenImage/emblem.png",
    "position": {"left": 835, "top": 60, "zIndex": 2},
    "rotation": {"angle": 0, "originX": "center", "originY": "center"},
    "scale": {"scaleX": 0.24, "scaleY": 0.24, "lockRatio": true},
    "natural": {"width": 1049, "height": 1049},
    "opacity": 1,
    "visible": true
  },
  {
    "id": "canvas基本文字抬头-1",
    "type": "canvas基本文字抬头",
    "text": "请 输 入!!请 输 入!!",
    "style": {"fill": "#FF0000", "fontSize": 100, "fontFamily": "fzxbs", "fontWeight": "bold", "textAlign": "center"},
    "box": {"width": 1800, "height": 120, "left": 60, "top": 380},
    "binding": {"source": "system", "attribute": {"id": 4, "name": "会议名称"}, "lines": [1]}
  },
  {
    "id": "canvas基本文字抬头-2",
    "type": "canvas基本文字抬头",
    "text": "请 输 入!!请 输 入!!",
    "style": {"fill": "#FF0000", "fontSize": 100, "fontFamily": "kaiti", "fontWeight": "normal", "textAlign": "center"},
    "box": {"width": 1800, "height": 120, "left": 60, "top": 560},
    "binding": {"source": "system", "attribute": {"id": 6, "name": "议程名称"}, "lines": [1]}
  }
])";

using Json = nlohmann::ordered_json;

// Booleans and null have no kind of their own: "visible": true is dumped as "unknown".
const char* KindOf(const Json& v) {
  if (v.is_string()) return "text";
  if (v.is_number()) return "number";
  if (v.is_array()) return "list";
  if (v.is_object()) return "map";
  return "unknown";
}

// Strings come out without their JSON quotes; other values as compact JSON on one line.
std::string ValueText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

void DumpEntry(std::string& out, int depth, const std::string& key, const Json& v) {
  out += std::string(2 * depth, ' ') + key + " " + ValueText(v) + " " + KindOf(v) + "\n";
  // Only maps are entered; a list stays on its parent's line. Elements have depth 0, so "scale"
  // inside "zoom" has depth 2 and prints as "    scale 1 number". A map at depth 3 is printed but
  // not opened, which bounds the recursion.
  if (!v.is_object() || depth >= 3) return;
  for (const auto& [k, inner] : v.items()) DumpEntry(out, depth + 1, k, inner);
}

std::string SpawnError(const std::string& program, int error) {
  return "fork/exec " + program + ": " + std::strerror(error);
}

// The browsers the launcher script looks for, in its order.
constexpr const char* kBrowsers[] = {"chromium", "chromium-browser", "google-chrome"};

bool BrowserOnPath() {
  const char* path = std::getenv("PATH");
  // An unset PATH counts as empty and still gets one pass.
  std::string_view dirs = path ? path : "";
  while (true) {
    const size_t colon = dirs.find(':');
    // With no colon left, substr takes the whole rest. An empty entry makes the joined path just
    // the browser's name, which is looked up in the current directory.
    const std::filesystem::path dir(dirs.substr(0, colon));
    for (const char* name : kBrowsers)
      if (::access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string BigScreenAddress(const std::string& doorName, int httpPort) {
  // The door name goes into the query as it is written in the settings.
  return "http://127.0.0.1:" + std::to_string(httpPort) + "/screen/web/meetingview.html?id=" + doorName;
}

// Holds options only; SMainWindowControl puts the program in front, because SpawnTiedToThread
// takes args[0] as the program. Size and position are passed on as the settings spell them.
std::vector<std::string> BigScreenArguments(const CheckInDoorConfig& door, int httpPort) {
  return {"--app=" + BigScreenAddress(door.DoorName, httpPort),
          "--start-fullscreen",
          "--force-device-scale-factor=1",
          "--high-dpi-support=1",
          "--window-size=" + door.Windowsize,
          "--window-position=" + door.Windowposition};
}

std::string SceneDump(std::string_view sceneJson) {
  // Throws on malformed text, which SFromLoad catches; valid JSON that is not a list gives just
  // the "> 2" line.
  const Json scene = Json::parse(sceneJson);
  std::string out = "> 2\n";
  if (!scene.is_array()) return out;
  for (size_t i = 0; i < scene.size(); ++i) DumpEntry(out, 0, std::to_string(i), scene[i]);
  return out;
}

BigScreenLauncher::BigScreenLauncher(std::filesystem::path workDir, int httpPort, std::filesystem::path launcherScript)
    : workDir_(std::move(workDir)), httpPort_(httpPort), launcherScript_(std::move(launcherScript)) {}

void BigScreenLauncher::SMainWindowControl() {
  // Declared outside the guarded block because the wait comes after it. It stays 0 unless Spawn
  // has started a browser.
  pid_t pid = 0;
  Guard("SMainWindowControl", [&] {
    const CheckInDoorConfig door = LoadConfig(workDir_).CheckInDoor;
    const std::string program = door.ChromePath.empty() ? launcherScript_.string() : door.ChromePath;
    // Needed only for the script: its own start would succeed with no browser installed, so
    // Spawn's error could not tell.
    if (door.ChromePath.empty() && !BrowserOnPath())
      QLOG_FATAL("Firefox launch failed:", "none of chromium, chromium-browser, google-chrome is on PATH");
    std::vector<std::string> args = BigScreenArguments(door, httpPort_);
    args.insert(args.begin(), program);
    const int error = Spawn(args, pid);
    if (error != 0) QLOG_FATAL("Firefox launch failed:", SpawnError(program, error));
    if (pid <= 0) return;  // the station is ending
    Println("Firefox started with PID:", pid);
    SetSCongressStatus(0);
  });
  if (pid > 0) WaitForExit(pid);
}

int BigScreenLauncher::Spawn(const std::vector<std::string>& args, pid_t& pid) {
  // Held through the exec, so an exit that comes now either finds the
  // browser's id or starts none.
  std::lock_guard lock(mu_);
  // Reports no error but leaves pid untouched, which is how the caller tells "not started" from
  // "started".
  if (stopping_) return 0;
  const SpawnResult r = SpawnTiedToThread(args, workDir_);
  if (r.error == 0) pid = chrome_ = r.pid;
  // Collects the failed child so that no zombie stays. SpawnResult begins with pid -1, and
  // waitpid(-1) would wait for any child, hence the test on r.pid.
  if (r.error != 0 && r.pid > 0) ::waitpid(r.pid, nullptr, 0);  // its exec failed: it has ended
  return r.error;
}

void BigScreenLauncher::WaitForExit(pid_t pid) {
  // Waits without mu_, so ChromeCmd and KillBrowser can take the lock while the browser runs. A
  // signal that interrupts the wait only restarts it.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  chrome_ = 0;
  reaped_.notify_all();
}

// The status is ignored, so each call prints the same dump.
void BigScreenLauncher::SetSCongressStatus(int64_t) {
  Guard("SetSCongressStatus", [&] { SFromLoad(0); });
}

std::string_view BigScreenLauncher::InitJson() { return kScene; }

void BigScreenLauncher::SFromLoad(int64_t) {
  Guard("SFromLoad", [&] {
    std::string dump;
    try {
      dump = SceneDump(InitJson());
    } catch (const Json::exception& e) {
      QLOG_FATAL(e.what());
    }
    Out(dump);
  });
}

pid_t BigScreenLauncher::ChromeCmd() const {
  std::lock_guard lock(mu_);
  return chrome_;
}

void BigScreenLauncher::KillBrowser() {
  std::unique_lock lock(mu_);
  // Set before the test for a running browser, so a call that comes ahead of the launch also stops
  // Spawn from starting one.
  stopping_ = true;
  // The copy is what the wait below compares with: wait_for releases mu_, which lets WaitForExit
  // set chrome_ to 0 and end the wait early.
  const pid_t pid = chrome_;
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // Bounded: the exit must not hang on a process that will not go.
  reaped_.wait_for(lock, std::chrono::seconds(2), [&] { return chrome_ != pid; });
}

}  // namespace qiv::core
