// Spawn: starts a helper program (the big-screen browser) so that it can
// never outlive the station nor hold what the station holds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qiv {

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;  // errno of the fork or the exec; 0 when the program runs
};

// Starts args[0] (searched on PATH when it holds no "/") with args in dir, as
// the leader of a process group of its own, with every signal at its default
// handling and unblocked, and no descriptor of the caller but 0-2. The kernel
// kills it (SIGKILL) when the calling thread ends, so the caller keeps that
// thread alive for as long as the child may run. Returns once the exec has
// succeeded or failed.
SpawnResult SpawnTiedToThread(const std::vector<std::string>& args, const std::filesystem::path& dir);

}  // namespace qiv
