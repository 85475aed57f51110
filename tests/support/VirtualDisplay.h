// An X server of the test's own (Xvfb) on a free display number. It never
// resets: by default Xvfb resets when its last client leaves and drops the
// connections being set up at that moment, so a program started just as
// another one ends (a restart, a poll of the window list) would fail to open
// the display.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace qiv::test {

class VirtualDisplay {
 public:
  // Throws when Xvfb does not come up within limit.
  explicit VirtualDisplay(std::chrono::milliseconds limit, const std::string& screen = "1280x800x24");

  const std::string& Name() const { return name_; }  // ":N"

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::string name_;
};

}  // namespace qiv::test
