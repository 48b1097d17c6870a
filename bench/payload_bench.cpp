// Writing and reading the largest payload the format allows (63480 bytes), alone and wrapped in
// the database file, which is what every build does once and every validation once.
#include <benchmark/benchmark.h>

#include "../tests/core/payload_fixtures.hpp"
#include "core/payload.hpp"
#include "core/pdb.hpp"

namespace {

void BM_BuildMaximalPayload(benchmark::State& state) {
  const kivanto::DatabaseData data = kivanto::testing::maximal_database();
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::build_payload(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 63480);
}
BENCHMARK(BM_BuildMaximalPayload);

void BM_ParseMaximalPayload(benchmark::State& state) {
  const std::string bytes = kivanto::build_payload(kivanto::testing::maximal_database());
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::parse_payload(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 63480);
}
BENCHMARK(BM_ParseMaximalPayload);

// The builder's path: payload, file (which reads the payload once more), and the read-back.
void BM_BuildAndParseMaximalDatabase(benchmark::State& state) {
  const kivanto::DatabaseData data = kivanto::testing::maximal_database();
  for (auto _ : state) {
    const std::string file = kivanto::build_pdb(kivanto::build_payload(data), data.generated_seconds);
    benchmark::DoNotOptimize(kivanto::parse_pdb(file));
  }
}
BENCHMARK(BM_BuildAndParseMaximalDatabase);

}  // namespace
