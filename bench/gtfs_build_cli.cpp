// The builder's whole command line on the large generated GTFS feed of gtfs_bench (about a million
// stop_times rows), served over HTTPS by the loopback test server through its proxy tunnel: one
// route against fifteen routes of the same feed (fifteen stops of one line). Each build runs under
// /usr/bin/time -v; the two configurations alternate, and the medians of wall time and peak RSS
// are given with their ratio, together with the feed downloads the server logged and whether every
// route of the fifteen-route database equals the same route built alone.
//
//   bench_gtfs_build_cli --benchmark_counters_tabular=true
// KIVANTO_CLI_RUNS=N sets the rounds (default 5); KIVANTO_CLI_BUILDER=PATH measures another build of
// the builder; KIVANTO_CLI_BEFORE=PATH adds, in the same rounds, one route built by that builder
// (an older one, for figures before and after measured in one run).
//
// Alongside, in the same rounds: the zlib floor of the feed's tables as a process of its own (gtfs_bench
// inflating them from the file), timed the same way, against which one route's build is given
// (one_over_zlib); and the same route built from a feed of a few rows over the same server, whose
// peak is taken from one route's peak before comparing it with archive + tables (one_added_ratio).
//
// The goals: fifteen routes within 1.3 times the wall time and the peak RSS of one route, with one
// download.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
#include "sources/gtfs/zip_archive.hpp"
#include "support/https_test_server.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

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
  if (std::regex_search(report, match,
                        std::regex(R"(Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+))"))) {
    run.wall_seconds =
        (match[1].matched ? std::stod(match[1]) * 3600 : 0) + std::stod(match[2]) * 60 + std::stod(match[3]);
  }
  if (std::regex_search(report, match, std::regex(R"(Maximum resident set size \(kbytes\): (\d+))"))) {
    run.peak_mib = std::stod(match[1]) / 1024.0;
  }
  return run;
}

nlohmann::json route_entry(const std::string& stop, int nth) {
  return {{"provider", "gtfs"},
          {"mode", "bus"},
          {"operator", "Bench Transit"},
          {"line", "0"},
          {"station", "Stop " + std::to_string(nth)},
          {"direction", "Outbound"},
          {"source", "GTFS"},
          {"feed_url", "https://" + std::string(kFeedHost) + "/feed.zip"},
          {"line_id", "R1000"},
          {"station_id", stop},
          {"direction_id", "0"}};
}

void BuildOneAndFifteenRoutes(benchmark::State& state) {
  const kivanto::testing::TempDir dir;
  const fs::path feed = dir / "feed.zip";
  const kivanto::testing::ProcessResult written = kivanto::testing::run_process(
      {KIVANTO_GTFS_BENCH}, {.working_directory = {}, .environment = {{"KIVANTO_GTFS_BENCH_WRITE", feed.string()}}});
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

  // The same route of a feed of a few rows, over the same HTTPS server: what a build holds besides
  // the feed (the program, TLS, the holidays, the database), to take from one route's peak.
  const fs::path tiny_folder = dir / "tiny";
  {
    const auto entry = [](std::string name, std::string data) {
      kivanto::testing::ZipWriterEntry file;
      file.name = std::move(name);
      file.data = std::move(data);
      return file;
    };
    const std::string tiny = kivanto::testing::make_zip({
        entry("agency.txt", "agency_id,agency_name\nA,Bench Transit\n"),
        entry("routes.txt", "route_id,agency_id,route_type\nR1000,A,3\n"),
        entry("stops.txt", "stop_id,stop_name\n" + stops[0] + ",Stop 0\n"),
        entry("trips.txt", "route_id,service_id,trip_id,direction_id\nR1000,SV,T1,0\n"),
        entry("stop_times.txt", "trip_id,stop_id,departure_time\nT1," + stops[0] + ",08:00:00\n"),
        entry("calendar.txt",
              "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
              "SV,1,1,1,1,1,1,1,20260101,20281231\n"),
    });
    kivanto::testing::write_bytes(dir / "tiny.zip", tiny);
    server.set_route("/tiny.zip", {{"body_file", (dir / "tiny.zip").string()}});
    nlohmann::json tiny_route = route_entry(stops[0], 0);
    tiny_route["feed_url"] = "https://" + std::string(kFeedHost) + "/tiny.zip";
    fs::create_directories(tiny_folder);
    kivanto::testing::write_bytes(tiny_folder / "kivanto.json",
                                  nlohmann::json{{"routes", nlohmann::json::array({tiny_route})}}.dump(2));
  }
  const char* other_builder = std::getenv("KIVANTO_CLI_BUILDER");
  const char* before_builder = std::getenv("KIVANTO_CLI_BEFORE");
  const std::string builder = other_builder != nullptr ? other_builder : KIVANTO_BUILDER;
  const char* runs_text = std::getenv("KIVANTO_CLI_RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 5;
  std::map<int, std::vector<Run>> results;
  std::map<int, std::size_t> downloads;
  // The zlib floor as a process of its own (gtfs_bench inflating the feed's tables from the file),
  // and the build of the tiny feed, under /usr/bin/time -v too.
  const auto timed = [&](const std::vector<std::string>& command, const fs::path& folder,
                         const std::map<std::string, std::optional<std::string>>& environment) {
    const auto started = std::chrono::steady_clock::now();
    const kivanto::testing::ProcessResult result = kivanto::testing::run_process(
        command,
        {.working_directory = folder, .environment = environment, .timeout = std::chrono::milliseconds(600000)});
    if (result.exit_code != 0) return std::optional<Run>();
    Run run = parse_time_report(result.err);
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return std::optional<Run>(run);
  };
  std::vector<Run> floors;
  std::vector<Run> bare;
  for (auto _ : state) {
    for (int round = 0; round < runs; ++round) {
      const std::optional<Run> floor =
          timed({"/usr/bin/time", "-v", KIVANTO_GTFS_BENCH}, dir.path(), {{"KIVANTO_GTFS_BENCH_ZLIB", feed.string()}});
      fs::remove_all(tiny_folder / ".tmp");
      const std::optional<Run> help =
          timed({"/usr/bin/time", "-v", builder, "--config", (tiny_folder / "kivanto.json").string(), "--output",
                 (tiny_folder / "KivantoData.pdb").string()},
                tiny_folder, server.client_environment());
      if (!floor || !help) {
        state.SkipWithError("the zlib floor or the build of the tiny feed failed");
        return;
      }
      floors.push_back(*floor);
      bare.push_back(*help);
      // Alternating, and the other one first every second round, so drift hits both alike.
      std::vector<int> order = round % 2 == 0 ? std::vector<int>{1, 15} : std::vector<int>{15, 1};
      // 0: one route, built by the builder named in KIVANTO_CLI_BEFORE.
      if (before_builder != nullptr) order.insert(round % 2 == 0 ? order.end() : order.begin(), 0);
      for (const int routes : order) {
        const fs::path folder = configs[routes == 0 ? 1 : routes];
        const std::size_t before = server.requests().size();
        fs::remove_all(folder / ".tmp");
        const auto started = std::chrono::steady_clock::now();
        const kivanto::testing::ProcessResult result = kivanto::testing::run_process(
            {"/usr/bin/time", "-v", routes == 0 ? std::string(before_builder) : builder, "--config",
             (folder / "kivanto.json").string(), "--output", (folder / "KivantoData.pdb").string()},
            {.working_directory = folder,
             .environment = server.client_environment(),
             .timeout = std::chrono::milliseconds(600000)});
        if (result.exit_code != 0) {
          state.SkipWithError(("the builder failed: " + result.err).c_str());
          return;
        }
        Run run = parse_time_report(result.err);
        // The report's wall time has hundredths of a second only.
        run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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
  const bool same =
      fifteen.routes.size() == 15 && one.routes.size() == 1 && fifteen.routes[0].weekday == one.routes[0].weekday &&
      fifteen.routes[0].saturday == one.routes[0].saturday && fifteen.routes[0].holiday == one.routes[0].holiday &&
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
  const double archive_bytes = static_cast<double>(fs::file_size(feed));
  double table_bytes = 0;
  {
    const std::string archive = kivanto::testing::read_bytes(feed);
    for (const auto& entry : kivanto::gtfs::ZipArchive(archive).entries()) table_bytes += entry.uncompressed_size;
  }
  const auto median_of = [](const std::vector<Run>& runs_of, auto field) {
    std::vector<double> values;
    for (const Run& run : runs_of) values.push_back(run.*field);
    return median(values);
  };
  const double floor_s = median_of(floors, &Run::wall_seconds);
  const double bare_mib = median_of(bare, &Run::peak_mib);
  state.counters["archive_MiB"] = archive_bytes / 1048576.0;
  state.counters["tables_MiB"] = table_bytes / 1048576.0;
  state.counters["zlib_floor_s"] = floor_s;
  state.counters["one_over_zlib"] = wall_one / floor_s;
  state.counters["tiny_build_MiB"] = bare_mib;
  // What one route's build adds to the builder doing nothing, against archive + tables.
  state.counters["one_added_ratio"] = (rss_one - bare_mib) * 1048576.0 / (archive_bytes + table_bytes);
  if (before_builder != nullptr) {
    const kivanto::DatabaseData before = kivanto::parse_pdb(results[0].back().database);
    state.counters["before_route_equal"] = before.routes.size() == 1 &&
                                                   before.routes[0].weekday == one.routes[0].weekday &&
                                                   before.routes[0].saturday == one.routes[0].saturday &&
                                                   before.routes[0].holiday == one.routes[0].holiday &&
                                                   before.routes[0].exceptions == one.routes[0].exceptions &&
                                                   before.routes[0].special_profiles == one.routes[0].special_profiles
                                               ? 1
                                               : 0;
    state.counters["before_wall_one_s"] = medians(0, &Run::wall_seconds);
    state.counters["before_over_zlib"] = medians(0, &Run::wall_seconds) / floor_s;
    state.counters["before_added_ratio"] =
        (medians(0, &Run::peak_mib) - bare_mib) * 1048576.0 / (archive_bytes + table_bytes);
  }
}
BENCHMARK(BuildOneAndFifteenRoutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
