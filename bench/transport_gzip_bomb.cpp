// Memory of one fetch whatever the server sends: a gzip bomb that would expand to 10 GiB is read
// with the default 64 MiB limit, and the process's peak resident size is reported. It must stay
// near the limit (the body buffer) instead of growing with the declared size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <stdexcept>

#include "core/errors.hpp"
#include "network/url_transport.hpp"
#include "support/https_test_server.hpp"
#include "support/test_transport.hpp"

namespace {

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_GzipBombAtDefaultLimit(benchmark::State& state) {
  kivanto::testing::HttpsTestServer server;
  server.set_route("/bomb", {{"action", "bomb"}, {"bomb_gib", 10}});
  kivanto::UrlTransport transport = kivanto::testing::test_transport(server);
  const double before = peak_rss_mib();
  for (auto _ : state) {
    try {
      transport.get_bytes("https://api.kivanto.test/bomb", 30);
      state.SkipWithError("the bomb was accepted");
    } catch (const kivanto::ProviderError& error) {
      if (std::string(error.what()) != "response is too large") state.SkipWithError(error.what());
    }
  }
  state.counters["peak_rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["limit_MiB"] = static_cast<double>(kivanto::MAX_GTFS_ZIP_BYTES) / (1 << 20);
}
BENCHMARK(BM_GzipBombAtDefaultLimit)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
