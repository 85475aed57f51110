// Small helpers over POSIX file descriptors.
#pragma once

#include <string>
#include <string_view>

namespace qiv {

// Writes all of data to fd, retrying after interrupts and short writes;
// returns "" or the system's error text.
std::string WriteAll(int fd, std::string_view data);

}  // namespace qiv
