// The state-file reader, from the file's bytes. A map that parses must be
// written as text that parses back to the same map.

#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "src/window_state/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = tamble::parse_window_states(tamble::fuzz::as_text(data, size));
  if (!entries) return 0;
  auto again = tamble::parse_window_states(tamble::format_window_states(*entries));
  if (!again || *again != *entries) std::abort();
  return 0;
}
