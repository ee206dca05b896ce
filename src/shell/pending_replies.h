#pragma once
// The page requests whose replies are still to be handed to WebKit. While
// one is out and the bridge has moved within the last moments, its next
// step (a window query, then the reply) is microseconds away, and the event
// loop looks for it busily instead of sleeping: waking the loop's thread
// costs more than the step itself.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "src/base/spin_wait.h"

namespace tamble {

class PendingReplies {
 public:
  // How long after the bridge last moved the loop keeps looking busily.
  static constexpr std::chrono::microseconds kSpin{200};

  // Any thread.
  void begin() {
    count_.fetch_add(1);
    touch();
  }
  void end() {
    count_.fetch_sub(1);
    touch();
  }
  void touch() { last_move_.store(now(), std::memory_order_relaxed); }

  // Whether the loop should poll without sleeping now.
  bool expected_soon() const {
    if (count_.load() <= 0 || !spinning_pays()) return false;
    return now() - last_move_.load(std::memory_order_relaxed) <
           std::chrono::duration_cast<std::chrono::nanoseconds>(kSpin).count();
  }

 private:
  static int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::atomic<int> count_{0};
  std::atomic<int64_t> last_move_{0};
};

}  // namespace tamble
