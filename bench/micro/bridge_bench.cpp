// The page-request path up to the service: parse, key, origin, access
// lookup and split, for one custom-scheme request of a granted command.

#include <benchmark/benchmark.h>

#include "src/bridge/ipc_request.h"
#include "tests/unit/bridge_fakes.h"

namespace tamble {
namespace {

IpcHttpRequest sample_request() {
  IpcHttpRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/plugin%3Awindow%7Cis_maximized";
  request.headers = {{"Content-Type", "application/json"},
                     {"Tamble-Invoke-Key", std::string(testing_fakes::kTestKey)},
                     {"Origin", "https://pellmarrow.com"},
                     {"Tamble-Callback", "1234567"},
                     {"Tamble-Error", "1234568"},
                     {"Accept", "*/*"},
                     {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}};
  std::string body = R"({"label":"main"})";
  request.body = body_of(Bytes(body.begin(), body.end()));
  return request;
}

void BM_SchemeRequestToService(benchmark::State& state) {
  testing_fakes::BridgeFixture fixture;
  // The window service's route would start a task; here the route only
  // answers, so the loop measures the path up to the service.
  Service stand_in;
  stand_in.name = "window";
  stand_in.route = [](ShellHandle&, Invocation& inv) {
    inv.resolve_json("false");
    return true;
  };
  fixture.services.register_plugin(stand_in);
  const IpcHttpRequest request = sample_request();
  uint64_t answered = 0;
  for (auto _ : state) {
    handle_ipc_scheme_request(fixture.ctx, "main", request, [&](IpcHttpReply reply) {
      answered += reply.status;
      benchmark::DoNotOptimize(reply);
    });
  }
  if (answered != 200 * static_cast<uint64_t>(state.iterations())) state.SkipWithError("a request was not answered");
}
BENCHMARK(BM_SchemeRequestToService);

}  // namespace
}  // namespace tamble
