/*
 * Workers share one mutex-guarded task queue: spawn appends and wakes one worker, and each worker
 * takes tasks in order until the destructor has set stopping_ and the queue is empty.
 */
#include "src/base/thread_pool.h"

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "src/base/environment.h"

namespace tamble {

ThreadPool::ThreadPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this, i] {
      std::string name = "tamble-worker-" + std::to_string(i);
      // Linux limits thread names to 15 bytes plus the NUL, hence the cut.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run();
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Only an empty queue ends a worker, so tasks spawned before destruction still run first.
      if (tasks_.empty()) return;  // stopping
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

std::size_t ThreadPool::worker_count_from_env(const char* value) {
  if (value && *value) {
    char* end = nullptr;
    unsigned long n = std::strtoul(value, &end, 10);
    // Accepts 1 to 1024 with nothing after the digits; a leading sign is refused because strtoul
    // would take it, so "+4", "0" and "4x" fall back to the core count.
    if (*end == '\0' && n > 0 && n <= 1024 && value[0] != '-' && value[0] != '+') return n;
  }
  unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

ThreadPool& ThreadPool::shared() {
  // Never destroyed: its workers live until the process ends.
  static auto* pool = new ThreadPool(worker_count_from_env(std::getenv(env::kWorkerThreads)));
  return *pool;
}

}  // namespace tamble
