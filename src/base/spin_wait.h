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

// Polls `done` until it holds or `budget` has passed; returns its last
// answer. Without a second processor it asks once.
template <class Predicate>
bool spin_until(Predicate done, std::chrono::nanoseconds budget) {
  if (done()) return true;
  if (!spinning_pays()) return false;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      spin_pause();
    }
    if (std::chrono::steady_clock::now() >= deadline) return done();
  }
}

}  // namespace tamble
