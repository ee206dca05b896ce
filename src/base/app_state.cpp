/*
 * Clearing swaps the map out under the lock, so the stored values are destroyed after the lock is
 * released.
 */
#include "src/base/app_state.h"

namespace tamble {

void AppState::clear() {
  std::unordered_map<std::type_index, std::any> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(values_);
  }
}

}  // namespace tamble
