// The state file's reader and writer over 1,000 entries. Goal: under a
// millisecond each. Only the text is timed; writing it to disk is not.

#include <benchmark/benchmark.h>

#include <string>

#include "src/window_state/window_state.h"

namespace tamble {
namespace {

// Builds 1,000 entries keyed "window-0" to "window-999" whose fields all shift with i, so no two
// are alike; for i = 6 the first two fields are 1286 and 826, the three flags are true, true,
// false (6 % 3, 6 % 2 and 6 % 5 tested against zero), and the last flag is always false.
WindowSnapshotMap thousand_entries() {
  WindowSnapshotMap entries;
  for (int i = 0; i < 1000; ++i) {
    entries["window-" + std::to_string(i)] = {static_cast<uint32_t>(1280 + i),
                                              static_cast<uint32_t>(820 + i),
                                              -1920 + i,
                                              1080 - i,
                                              i,
                                              -i,
                                              i % 3 == 0,
                                              i % 2 == 0,
                                              i % 5 == 0,
                                              false};
  }
  return entries;
}

void BM_ParseThousandEntries(benchmark::State& state) {
  // The text is formatted once, outside the loop, so only reading is timed; checking for 1,000
  // parsed entries catches a reader that drops or merges keys.
  const std::string text = format_window_states(thousand_entries());
  for (auto _ : state) {
    auto parsed = parse_window_states(text);
    if (!parsed.ok() || parsed->size() != 1000) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  // Each iteration counts the whole text's length, so the report shows the reader's throughput in
  // bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseThousandEntries)->Unit(benchmark::kMicrosecond);

void BM_FormatThousandEntries(benchmark::State& state) {
  // The map is built once, outside the loop, so only the writer is timed.
  const WindowSnapshotMap entries = thousand_entries();
  for (auto _ : state) {
    std::string text = format_window_states(entries);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatThousandEntries)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tamble
