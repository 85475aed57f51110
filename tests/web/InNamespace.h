// Runs a function on a thread that has joined a network namespace: the
// sockets it makes live there and keep working from any thread afterwards.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace qiv::test {

inline void RunInNamespace(const std::string& ns, const std::function<void()>& f) {
  std::exception_ptr error;
  std::thread t([&] {
    try {
      const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot join network namespace " + ns);
      ::close(fd);
      f();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace qiv::test
