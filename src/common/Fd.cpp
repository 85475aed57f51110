/*
 * Writes a whole buffer to a descriptor; done counts the bytes already accepted, so a short write
 * continues from there.
 */
#include "common/Fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qiv {

std::string WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace qiv
