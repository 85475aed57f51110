// Huge pages for large buffers that are filled once and soon freed (an
// answer body, its roster dump): on a virtual machine a page fault costs
// microseconds, so 4 KB pages make filling 14 MB cost thousands of them.
#pragma once

#include <string>

namespace qiv {

// Asks the kernel to back the whole 2 MB stretches of the buffer's reserved
// room with huge pages as they are first written. Only a request; where huge
// pages are off nothing changes.
void AdviseHugePages(const std::string& buffer);

}  // namespace qiv
