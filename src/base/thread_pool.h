#pragma once
// The asynchronous run time: a fixed pool of worker threads that runs the
// page's commands that need one. Created on first use; its threads live
// until the process ends and sleep until a task arrives.
// TAMBLE_WORKER_THREADS sets the number of workers (default: the number of
// cores).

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
  std::size_t size() const { return threads_.size(); }

  // The process-wide run time, created on first use.
  static ThreadPool& shared();
  // Parses the worker-count variable: a positive decimal number, or the
  // number of cores when absent or unusable.
  static std::size_t worker_count_from_env(const char* value);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace tamble
