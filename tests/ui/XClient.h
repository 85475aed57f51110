// A small X client for tests on an X server without a window manager: finds
// a top-level window by its title, sends it what a window manager sends when
// the user closes the window by its frame, and grabs the screen. Xlib stays
// inside XClient.cpp (its macros clash with Qt's headers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qiv::test {

class XClient {
 public:
  using WindowId = unsigned long;
  explicit XClient(const std::string& display);
  ~XClient();
  bool Connected() const { return display_ != nullptr; }

  // The top-level window whose _NET_WM_NAME is title; 0 when none.
  WindowId FindWindow(const std::string& title) const;
  // WM_PROTOCOLS / WM_DELETE_WINDOW.
  void SendDelete(WindowId window) const;

  struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
  };
  Screen Grab() const;

 private:
  void* display_;
};

}  // namespace qiv::test
