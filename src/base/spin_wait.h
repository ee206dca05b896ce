#pragma once
// Short busy waits for hand-overs between threads that usually complete
// within microseconds. Putting a thread to sleep and waking it again costs
// tens of microseconds on most machines (more in virtual machines, where the
// idle processor has to be scheduled back in); a page's command crosses
// threads four times, so the bridge waits a little before it sleeps.
// Spinning only pays where another processor can make progress meanwhile,
// so on a single processor nothing spins.

#include <chrono>
#include <thread>

namespace tamble {

// Whether short busy waits are worth it on this machine: more than one
// processor. Decided once.
inline bool spinning_pays() {
  static const bool pays = std::thread::hardware_concurrency() > 1;
  return pays;
}

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

inline constexpr std::chrono::microseconds kSpinYieldEvery{10};

// Polls `done` until it holds or `budget` has passed; returns its last
// answer. Without a second processor it asks once.
template <class Predicate>
bool spin_until(Predicate done, std::chrono::nanoseconds budget) {
  if (done()) return true;
  if (!spinning_pays()) return false;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + budget;
  auto next_yield = start + kSpinYieldEvery;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      spin_pause();
    }
    const auto now = Clock::now();
    if (now >= deadline) return done();
    if (now >= next_yield) {
      // The thread being waited for may have been woken on this processor
      // (the scheduler likes to place a woken thread beside its waker):
      // now and then, give it the processor rather than spin against it.
      std::this_thread::yield();
      next_yield = Clock::now() + kSpinYieldEvery;
    }
  }
}

}  // namespace tamble
