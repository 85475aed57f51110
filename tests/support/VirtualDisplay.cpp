/*
 * Starts Xvfb as a child process, waits for the display number that -displayfd 1 prints on its
 * stdout, and keeps that number as ":N".
 */
#include "VirtualDisplay.h"

#include <stdexcept>

namespace qiv::test {

VirtualDisplay::VirtualDisplay(std::chrono::milliseconds limit, const std::string& screen)
    : xvfb_(std::make_unique<ChildProcess>(std::vector<std::string>{
          "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen})) {
  const std::optional<std::string> number = xvfb_->FirstLine(limit);
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_->Errors());
  name_ = ":" + *number;
}

}  // namespace qiv::test
