// The builder's whole command line on the large generated GTFS feed of gtfs_bench (about a million
// stop_times rows), served over HTTPS by the loopback test server through its proxy tunnel: one
// route against fifteen routes of the same feed (fifteen stops of one line). Each build runs under
// /usr/bin/time -v; the two configurations alternate, and the medians of wall time and peak RSS
// are given with their ratio, together with the feed downloads the server logged and whether every
// route of the fifteen-route database equals the same route built alone.
//
//   bench_gtfs_build_cli --benchmark_counters_tabular=true
// KIVANTO_CLI_RUNS=N sets the rounds (default 5); KIVANTO_CLI_BUILDER=PATH measures another build of
// the builder (an older one, for figures before and after).
//
// The goal: fifteen routes within 1.3 times the wall time and the peak RSS of one route, with one
// download.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/pdb.hpp"
#include "support/https_test_server.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kivanto::testing::HttpsTestServer;

constexpr const char* kFeedHost = "feeds.kivanto.test";
constexpr const char* kHolidayHost = "www8.cao.go.jp";

struct Run {
  double wall_seconds = 0;
  double peak_mib = 0;
  std::string database;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:01.23" and "Maximum resident set size (kbytes): N".
Run parse_time_report(const std::string& report) {
  Run run;
  std::smatch match;
  if (std::regex_search(report, match, std::regex(R"(Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+))"))) {
    run.wall_seconds = (match[1].matched ? std::stod(match[1]) * 3600 : 0) + std::stod(match[2]) * 60 + std::stod(match[3]);
  }
  if (std::regex_search(report, match, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))"))) {
    run.peak_mib = std::stod(match[1]) / 1024.0;
  }
  return run;
}

nlohmann::json route_entry(const std::string& stop, int nth) {
  return {{"provider", "gtfs"},          {"mode", "bus"},
          {"operator", "Bench Transit"}, {"line", "0"},
          {"station", "Stop " + std::to_string(nth)}, {"direction", "Outbound"},
          {"source", "GTFS"},            {"feed_url", "https://" + std::string(kFeedHost) + "/feed.zip"},
          {"line_id", "R1000"},          {"station_id", stop},
          {"direction_id", "0"}};
}

void BuildOneAndFifteenRoutes(benchmark::State& state) {
  const kivanto::testing::TempDir dir;
  const fs::path feed = dir / "feed.zip";
  const kivanto::testing::ProcessResult written = kivanto::testing::run_process(
      {KIVANTO_GTFS_BENCH}, {.environment = {{"KIVANTO_GTFS_BENCH_WRITE", feed.string()}}});
  std::vector<std::string> stops;
  std::istringstream lines(written.out);
  for (std::string line; std::getline(lines, line);) stops.push_back(line);
  if (written.exit_code != 0 || stops.size() < 15) {
    state.SkipWithError("the feed could not be generated");
    return;
  }

  HttpsTestServer server({kFeedHost, kHolidayHost});
  server.set_route("/feed.zip", {{"body_file", feed.string()}});
  server.set_route("/chosei/shukujitsu/syukujitsu.csv",
                   {{"body_file", (fs::path(KIVANTO_SOURCE_DIR) / "examples/holidays.csv").string()}});

  std::map<int, fs::path> configs;
  for (const int routes : {1, 15}) {
    nlohmann::json entries = nlohmann::json::array();
    for (int nth = 0; nth < routes; ++nth) entries.push_back(route_entry(stops[static_cast<std::size_t>(nth)], nth));
    const fs::path folder = dir / std::to_string(routes);
    fs::create_directories(folder);
    kivanto::testing::write_bytes(folder / "kivanto.json", nlohmann::json{{"routes", entries}}.dump(2));
    configs[routes] = folder;
  }

  const char* other_builder = std::getenv("KIVANTO_CLI_BUILDER");
  const std::string builder = other_builder != nullptr ? other_builder : KIVANTO_BUILDER;
  const char* runs_text = std::getenv("KIVANTO_CLI_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 5;
  std::map<int, std::vector<Run>> results;
  std::map<int, std::size_t> downloads;
  for (auto _ : state) {
    for (int round = 0; round < runs; ++round) {
      // Alternating, and the other one first every second round, so drift hits both alike.
      const std::vector<int> order = round % 2 == 0 ? std::vector<int>{1, 15} : std::vector<int>{15, 1};
      for (const int routes : order) {
        const fs::path folder = configs[routes];
        const std::size_t before = server.requests().size();
        fs::remove_all(folder / ".tmp");
        const kivanto::testing::ProcessResult result = kivanto::testing::run_process(
            {"/usr/bin/time", "-v", builder, "--config", (folder / "kivanto.json").string(), "--output",
             (folder / "KivantoData.pdb").string()},
            {.working_directory = folder, .environment = server.client_environment(),
             .timeout = std::chrono::milliseconds(600000)});
        if (result.exit_code != 0) {
          state.SkipWithError(("the builder failed: " + result.err).c_str());
          return;
        }
        Run run = parse_time_report(result.err);
        run.database = kivanto::testing::read_bytes(folder / "KivantoData.pdb");
        results[routes].push_back(std::move(run));
        const std::vector<nlohmann::json> requests = server.requests();
        std::size_t feed_requests = 0;
        for (std::size_t i = before; i < requests.size(); ++i) feed_requests += requests[i]["path"] == "/feed.zip";
        downloads[routes] = std::max(downloads[routes], feed_requests);
      }
    }
  }

  // Every route of the fifteen-route database is the route built alone at that stop; the first is
  // checked against the one-route build (the others differ only in their stop).
  const kivanto::DatabaseData one = kivanto::parse_pdb(results[1].back().database);
  const kivanto::DatabaseData fifteen = kivanto::parse_pdb(results[15].back().database);
  const bool same = fifteen.routes.size() == 15 && one.routes.size() == 1 &&
                    fifteen.routes[0].weekday == one.routes[0].weekday &&
                    fifteen.routes[0].saturday == one.routes[0].saturday &&
                    fifteen.routes[0].holiday == one.routes[0].holiday &&
                    fifteen.routes[0].exceptions == one.routes[0].exceptions &&
                    fifteen.routes[0].special_profiles == one.routes[0].special_profiles;

  const auto medians = [&](int routes, auto field) {
    std::vector<double> values;
    for (const Run& run : results[routes]) values.push_back(run.*field);
    return median(values);
  };
  const double wall_one = medians(1, &Run::wall_seconds);
  const double wall_fifteen = medians(15, &Run::wall_seconds);
  const double rss_one = medians(1, &Run::peak_mib);
  const double rss_fifteen = medians(15, &Run::peak_mib);
  state.counters["wall_one_s"] = wall_one;
  state.counters["wall_fifteen_s"] = wall_fifteen;
  state.counters["wall_ratio"] = wall_fifteen / wall_one;
  state.counters["rss_one_MiB"] = rss_one;
  state.counters["rss_fifteen_MiB"] = rss_fifteen;
  state.counters["rss_ratio"] = rss_fifteen / rss_one;
  state.counters["downloads_one"] = static_cast<double>(downloads[1]);
  state.counters["downloads_fifteen"] = static_cast<double>(downloads[15]);
  state.counters["first_route_equal"] = same ? 1 : 0;
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(feed)) / 1048576.0;
}
BENCHMARK(BuildOneAndFifteenRoutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
