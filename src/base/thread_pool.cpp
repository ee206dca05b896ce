#include "src/base/thread_pool.h"

#include <pthread.h>

#include <cstdlib>
#include <string>

#include "src/base/environment.h"
#include "src/base/spin_wait.h"

namespace tamble {

ThreadPool::ThreadPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this, i] {
      std::string name = "tamble-worker-" + std::to_string(i);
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
  bool wake;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    queued_.store(tasks_.size(), std::memory_order_release);
    // A worker that is spinning, or being woken to spin, takes a task: it
    // looks at the queue under the lock before it sleeps again. A sleeping
    // worker is woken only for the tasks beyond those.
    std::size_t awake = static_cast<std::size_t>(spinning_.load()) + (spin_requested_ ? 1 : 0);
    spin_requested_ = false;
    wake = tasks_.size() > awake;
  }
  if (wake) wake_.notify_one();
}

void ThreadPool::prepare() {
  if (!spinning_pays() || spinning_.load() > 0) return;
  {
    std::lock_guard lock(mutex_);
    if (spin_requested_ || !tasks_.empty()) return;
    spin_requested_ = true;
  }
  wake_.notify_one();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty() || spin_requested_; });
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
        queued_.store(tasks_.size(), std::memory_order_release);
      } else if (stopping_) {
        return;
      } else {
        spin_requested_ = false;
        spinning_.fetch_add(1);
      }
    }
    if (!task) {
      spin_until([this] { return queued_.load(std::memory_order_acquire) > 0; }, kPrepareSpin);
      spinning_.fetch_sub(1);
      continue;
    }
    task();
    task = nullptr;
    // A page that has just been answered often sends its next command
    // moments later: one worker stays awake for it a little.
    if (spinning_.load() > 0) continue;
    spinning_.fetch_add(1);
    spin_until([this] { return queued_.load(std::memory_order_acquire) > 0; }, kAfterTaskSpin);
    spinning_.fetch_sub(1);
  }
}

std::size_t ThreadPool::worker_count_from_env(const char* value) {
  if (value && *value) {
    char* end = nullptr;
    unsigned long n = std::strtoul(value, &end, 10);
    if (*end == '\0' && n > 0 && n <= 1024 && value[0] != '-' && value[0] != '+') return n;
  }
  unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

ThreadPool& ThreadPool::shared() {
  // Never destroyed: its workers live until the process ends.
  static ThreadPool* pool =
      new ThreadPool(worker_count_from_env(std::getenv(env::kWorkerThreads)));
  return *pool;
}

}  // namespace tamble
