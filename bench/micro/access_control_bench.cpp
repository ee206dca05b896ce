// Looking a command up for a page request: one search of the allowed
// commands and at most three entry matches against the compiled patterns.
// Nothing is compiled per request.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "manifest/access_control.h"
#include "manifest/manifest.h"

namespace tamble {
namespace {

const AccessControlTables& tables() {
  static const AccessControlTables* const kTables = [] {
    Result<Url> front_end = Url::parse(kFrontEndLocation);
    if (!front_end.ok()) std::abort();
    Result<AccessControlTables> built = build_access_control_tables(front_end.value());
    if (!built.ok()) std::abort();
    return new AccessControlTables(std::move(built).value());
  }();
  return *kTables;
}

void lookup(benchmark::State& state, std::string_view command, const CommandOrigin& origin, bool expect_found) {
  const AccessControlTables& t = tables();
  for (auto _ : state) {
    std::optional<std::vector<const AccessEntry*>> found = find_allowed_entries(t, command, "main", "main", origin);
    if (found.has_value() != expect_found) state.SkipWithError("unexpected lookup result");
    benchmark::DoNotOptimize(found);
  }
}

void BM_LookupLocal(benchmark::State& state) {
  lookup(state, "plugin:window|toggle_maximize", CommandOrigin::local(), true);
}
BENCHMARK(BM_LookupLocal);

// The worst admitted case: entries 1 and 2 are tried before entry 3 admits.
void BM_LookupRemoteBareDomain(benchmark::State& state) {
  const CommandOrigin origin = CommandOrigin::remote(Url::parse("https://pellmarrow.com/feed?tab=1#top").value());
  lookup(state, "plugin:window|toggle_maximize", origin, true);
}
BENCHMARK(BM_LookupRemoteBareDomain);

// Refused after all three entries: a foreign host.
void BM_LookupRemoteRefused(benchmark::State& state) {
  const CommandOrigin origin = CommandOrigin::remote(Url::parse("https://evil.example/").value());
  lookup(state, "plugin:window|close", origin, false);
}
BENCHMARK(BM_LookupRemoteRefused);

// A command that has no key.
void BM_LookupUnknownCommand(benchmark::State& state) {
  lookup(state, "plugin:window|internal_toggle_maximize", CommandOrigin::local(), false);
}
BENCHMARK(BM_LookupUnknownCommand);

}  // namespace
}  // namespace tamble
