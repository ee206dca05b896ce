// Making the invoke key and rendering the bridge script happen once at start,
// before anything is shown; both should take well under a millisecond.

#include <benchmark/benchmark.h>

#include "src/bridge/bridge_script.h"
#include "src/bridge/invoke_key.h"

namespace {

void BM_MakeInvokeKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tamble::make_invoke_key());
}
BENCHMARK(BM_MakeInvokeKey);

void BM_RenderInvokeScript(benchmark::State& state) {
  const tamble::InvokeKey key = tamble::make_invoke_key();
  for (auto _ : state) benchmark::DoNotOptimize(tamble::render_invoke_script(key));
}
BENCHMARK(BM_RenderInvokeScript);

void BM_MakeKeyAndRenderScript(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tamble::render_invoke_script(tamble::make_invoke_key()));
}
BENCHMARK(BM_MakeKeyAndRenderScript);

}  // namespace
