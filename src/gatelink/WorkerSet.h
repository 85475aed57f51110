// WorkerSet: threads that end by themselves, such as the reader of a
// connection that closed. Spawn joins the ones that have ended before it
// starts another, so a long meeting does not collect finished threads;
// JoinAll joins the rest (their owner has made them end first).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qiv::gatelink {

class WorkerSet {
 public:
  WorkerSet() = default;
  ~WorkerSet() { JoinAll(); }
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // False when no thread could be started (the system is out of threads).
  bool Spawn(std::function<void()> body);
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void ReapLocked();

  std::mutex mu_;
  std::list<Worker> workers_;
};

}  // namespace qiv::gatelink
