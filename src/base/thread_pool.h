#pragma once
// The asynchronous run time: a fixed pool of worker threads that runs the
// page's commands. Created on first use; its threads live until the process
// ends. TAMBLE_WORKER_THREADS sets the number of workers (default: the
// number of cores).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamble {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task);
  // Says that a task is likely to be spawned within microseconds: one
  // worker wakes now and waits busily for it for a short while, so that the
  // task does not also pay for waking a sleeping thread. Does nothing while
  // a worker is already awake for it.
  void prepare();
  std::size_t size() const { return threads_.size(); }

  // The process-wide run time, created on first use.
  static ThreadPool& shared();
  // Parses the worker-count variable: a positive decimal number, or the
  // number of cores when absent or unusable.
  static std::size_t worker_count_from_env(const char* value);

 private:
  void run();

  // How long a worker woken by prepare() waits busily for its task.
  static constexpr std::chrono::microseconds kPrepareSpin{250};
  // How long a worker that has run a task waits busily for the next: a
  // page's next command, sent once the last one's reply has reached it,
  // takes most of a millisecond to arrive on a slow machine.
  static constexpr std::chrono::microseconds kAfterTaskSpin{3000};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  bool spin_requested_ = false;       // a worker is being woken to spin
  std::atomic<int> spinning_{0};      // workers waiting busily for a task
  std::atomic<std::size_t> queued_{0};  // tasks_.size(), readable without the lock
};

}  // namespace tamble
