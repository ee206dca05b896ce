#pragma once
// The page requests whose replies are still to be handed to WebKit, and
// when the bridge last moved. While a request is out and the bridge has
// moved within the last moments, its next step (a window query, then the
// reply) is microseconds away, and the event loop looks for it busily
// instead of sleeping: waking the loop's thread costs more than the step
// itself. A page that has just been answered often sends its next request
// within a millisecond, so for a little while after the bridge last moved
// the loop also polls without sleeping, giving the processor up each round:
// a sleeping processor of a virtual machine takes around 100 microseconds
// to wake for the next request.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "src/base/spin_wait.h"

namespace tamble {

class PendingReplies {
 public:
  // How long after the bridge last moved the loop keeps looking busily for
  // a pending request's next step.
  static constexpr std::chrono::microseconds kSpin{200};
  // How long after the bridge last moved the loop stays awake for the
  // page's next request.
  static constexpr std::chrono::microseconds kStayAwake{1500};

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

  // Whether a pending request's next step is moments away.
  bool expected_soon() const { return count_.load() > 0 && moved_within(kSpin); }
  // Whether the page is likely to send its next request moments from now.
  bool recently_active() const { return moved_within(kStayAwake); }

 private:
  bool moved_within(std::chrono::microseconds span) const {
    if (!spinning_pays()) return false;
    return now() - last_move_.load(std::memory_order_relaxed) <
           std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  }
  static int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::atomic<int> count_{0};
  std::atomic<int64_t> last_move_{0};
};

}  // namespace tamble
