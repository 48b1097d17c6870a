// Throughput of the CSV reader on a generated stop_times-like table of about 60 MiB, the size
// class of the largest GTFS tables the builder reads.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "core/csv.hpp"

namespace {

const std::string& stop_times_table() {
  static const std::string table = [] {
    constexpr std::size_t target = 60u * 1024u * 1024u;
    std::string out;
    out.reserve(target + 256);
    out += "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,pickup_type\r\n";
    char line[192];
    for (unsigned row = 0; out.size() < target; ++row) {
      const unsigned minutes = 300 + row % 1400;
      // Every 16th row carries a quoted headsign with a doubled quote and a comma.
      const char* headsign = row % 16 == 0 ? "\"Gifu \"\"Station\"\", North\"" : "Gifu Station";
      const int length =
          std::snprintf(line, sizeof line, "trip_%u,%02u:%02u:00,%02u:%02u:00,stop_%u,%u,%s,0\r\n", row / 40,
                        minutes / 60, minutes % 60, minutes / 60, minutes % 60, row % 5000, row % 40 + 1, headsign);
      out.append(line, static_cast<std::size_t>(length));
    }
    return out;
  }();
  return table;
}

void BM_CsvTableParse(benchmark::State& state) {
  const std::string& bytes = stop_times_table();
  for (auto _ : state) {
    kivanto::csv::CsvTable table = kivanto::csv::CsvTable::parse(bytes);
    benchmark::DoNotOptimize(table.field_count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_CsvTableParse)->Unit(benchmark::kMillisecond);

void BM_CsvStreaming(benchmark::State& state) {
  const std::string& bytes = stop_times_table();
  for (auto _ : state) {
    std::size_t fields = 0;
    kivanto::csv::for_each_record(bytes, [&](const kivanto::csv::CsvRow& row) {
      fields += row.fields.size();
      return true;
    });
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_CsvStreaming)->Unit(benchmark::kMillisecond);

}  // namespace
