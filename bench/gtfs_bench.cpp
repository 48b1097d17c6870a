// GTFS at the archive limits: a generated feed whose stop_times.txt holds about a million rows
// (60 MiB) inside a deflated ZIP, with hundreds of routes and services and a large
// calendar_dates.txt, valid from 2026 to 2028 (so that a build of today can use it). Measures, in one run:
//   ZlibInflateTables      zlib alone inflating the tables, CRC-32 included (the floor the
//                          extraction is held to);
//   LibdeflateInflateTables, IsalInflateTables
//                          the same work by the whole-buffer inflaters (ISA-L when libisal-dev
//                          is installed), which the archive reader chose between;
//   ExtractRoute           reading the archive file, validating the feed, extracting one route;
//   ExtractFifteenRoutes   the same feed read once for fifteen routes at fifteen stops, as a build
//                          shares it;
//   BuildCatalogue         reading, validating and building the picker rows;
//   RouteAgainstZlibFloor  the zlib floor, one route's extraction and the same along the
//                          sequential reading, alternating, as medians and ratios to the floor;
//   PeakRss/*              the peak resident memory of a fresh process doing one of the above,
//                          against archive bytes + table bytes (added_ratio: the peak less that
//                          of the bare process, over both); PeakRss/bare is the process doing
//                          nothing.
// The goals: one route's extraction within the zlib floor, fifteen routes within 1.3 times one
// route, and peak RSS within archive + tables.
//
// The builder's whole command line on this feed, served over HTTPS, is measured by
// bench/gtfs_build_cli.cpp.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>
#if KIVANTO_BENCH_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/file_io.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/gtfs/gtfs_feed.hpp"
#include "sources/gtfs/gtfs_route.hpp"
#include "sources/gtfs/zip_archive.hpp"
#include "support/zip_writer.hpp"

#include "peak_rss.hpp"

namespace {

constexpr int kRoutes = 300;
constexpr int kServices = 300;
constexpr int kStops = 6000;
constexpr int kTrips = 39900;
constexpr int kStopsPerTrip = 25;
constexpr int kCalendarDates = 30000;

// The test suite's ZIP writer: deflated entries, as the published feeds are.
std::string zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<kivanto::testing::ZipWriterEntry> entries;
  entries.reserve(files.size());
  for (const auto& [name, data] : files) {
    kivanto::testing::ZipWriterEntry entry;
    entry.name = name;
    entry.data = data;
    entries.push_back(std::move(entry));
  }
  return kivanto::testing::make_zip(entries);
}

std::string date_text(int day_of_year) {
  const auto date = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + std::chrono::days{day_of_year};
  const std::chrono::year_month_day ymd{date};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buffer;
}

struct Generated {
  std::filesystem::path path;
  std::size_t archive_bytes = 0;
  std::size_t table_bytes = 0;
  std::size_t stop_time_bytes = 0;
  std::vector<int> stops;  // the stops of route R1000 in direction 0, in order
};

Generated generate(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back(
      "agency.txt",
      "agency_id,agency_name,agency_url,agency_timezone\nA,Bench Transit,https://example.org,Asia/Tokyo\n");
  files.emplace_back("feed_info.txt",
                     "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date\n"
                     "Bench,https://example.org,ja,20260101,20281231\n");
  std::string routes = "route_id,agency_id,route_short_name,route_long_name,route_type\n";
  for (int r = 0; r < kRoutes; ++r) {
    routes +=
        "R" + std::to_string(1000 + r) + ",A," + std::to_string(r) + ",Route number " + std::to_string(r) + ",3\n";
  }
  files.emplace_back("routes.txt", routes);
  std::string stops = "stop_id,stop_name,stop_lat,stop_lon\n";
  for (int s = 0; s < kStops; ++s) {
    stops += "S" + std::to_string(10000 + s) + ",Stop " + std::to_string(s) + ",35.6" + std::to_string(s) + ",139.7" +
             std::to_string(s) + "\n";
  }
  files.emplace_back("stops.txt", stops);
  std::string calendar = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n";
  for (int s = 0; s < kServices; ++s) {
    const char* days = s % 3 == 0 ? "1,1,1,1,1,0,0" : s % 3 == 1 ? "0,0,0,0,0,1,0" : "0,0,0,0,0,0,1";
    calendar += "SV" + std::to_string(100 + s) + "," + days + ",20260101,20281231\n";
  }
  files.emplace_back("calendar.txt", calendar);
  // Overrides for the services that do not serve the benchmarked route, plus two holidays moved
  // for every service.
  std::string dates = "service_id,date,exception_type\n";
  for (int i = 0; i < kCalendarDates; ++i) {
    const int service = 150 + i % 150;
    dates += "SV" + std::to_string(100 + service) + "," + date_text(i / 150) + "," + (i % 2 ? "1" : "2") + "\n";
  }
  for (int s = 0; s < 150; ++s)
    dates += "SV" + std::to_string(100 + s) + ",20260720," + (s % 3 == 2 ? "1" : "2") + "\n";
  files.emplace_back("calendar_dates.txt", dates);

  // Deterministic pseudo-random content, so that the tables compress about as well as published
  // feeds do (five to seven times) rather than as well as a repeated pattern would.
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  const auto next = [&seed](int bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(bound));
  };
  std::vector<std::vector<int>> patterns(kRoutes);
  for (auto& pattern : patterns) {
    for (int k = 0; k < kStopsPerTrip; ++k) pattern.push_back(next(kStops));
  }
  std::string trips = "route_id,service_id,trip_id,trip_headsign,direction_id\n";
  std::string stop_times =
      "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,shape_dist_traveled,"
      "stop_headsign\n";
  stop_times.reserve(static_cast<std::size_t>(kTrips) * kStopsPerTrip * 64);
  char line[200];
  for (int t = 0; t < kTrips; ++t) {
    const int route = t % kRoutes;
    const int nth = t / kRoutes;
    const int direction = nth % 2;
    const int service = nth % 133;
    const std::string trip_id = "T" + std::to_string(1000 + route) + "_" + std::to_string(100 + service) + "_" +
                                std::to_string(next(90000) + 10000) + "_" + std::to_string(t);
    trips += "R" + std::to_string(1000 + route) + ",SV" + std::to_string(100 + service) + "," + trip_id + ",Headsign " +
             std::to_string(next(50)) + "," + std::to_string(direction) + "\n";
    int minute = 300 + next(1080);
    int distance = 0;
    for (int k = 0; k < kStopsPerTrip; ++k) {
      const int stop = patterns[route][direction == 0 ? k : kStopsPerTrip - 1 - k];
      const int arrival = minute - (next(3) == 0 ? 1 : 0);
      std::snprintf(line, sizeof line, "%s,%02d:%02d:%02d,%02d:%02d:00,S%d,%d,%d,%d,%d.%03d,%s\n", trip_id.c_str(),
                    arrival / 60, arrival % 60, next(2) * 30, minute / 60, minute % 60, 10000 + stop, k + 1,
                    k + 1 == kStopsPerTrip ? 1 : 0, k == 0 ? 1 : 0, distance / 1000, distance % 1000,
                    next(4) == 0 ? "Via Station" : "");
      stop_times += line;
      minute += 1 + next(3);
      distance += 200 + next(900);
    }
  }
  files.emplace_back("trips.txt", trips);
  Generated generated;
  generated.stops = patterns[0];
  generated.stop_time_bytes = stop_times.size();
  files.emplace_back("stop_times.txt", std::move(stop_times));
  for (const auto& file : files) generated.table_bytes += file.second.size();
  const std::string archive = zip(files);
  generated.archive_bytes = archive.size();
  std::ofstream(path, std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
  generated.path = path;
  return generated;
}

const Generated& feed_file() {
  static const Generated generated = [] {
    const auto path =
        std::filesystem::temp_directory_path() / ("kivanto_gtfs_bench_" + std::to_string(::getpid()) + ".zip");
    // Removed by an object made before the feed, so that it outlives it: a handler registered
    // with atexit while the feed is being made would run after the feed is gone.
    static const struct Remover {
      std::filesystem::path file;
      ~Remover() {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      }
    } remover{path};
    return generate(path);
  }();
  return generated;
}

// The route at the n-th stop of route R1000 in direction 0 (its first stop for n = 0).
kivanto::RouteConfig bench_route(int nth = 0) {
  kivanto::RouteConfig route;
  route.provider = kivanto::Provider::gtfs;
  route.mode = kivanto::Mode::bus;
  route.operator_name = "Bench Transit";
  route.line = "0";
  route.station = "Stop " + std::to_string(nth);
  route.direction = "Outbound";
  route.source = "GTFS";
  route.line_id = "R1000";
  // A child process is told the stops, so that it never generates a feed of its own.
  const char* stops = std::getenv("KIVANTO_GTFS_BENCH_STOPS");
  route.station_id = stops != nullptr ? "S" + std::to_string(std::atoi(stops + 6 * nth))
                                      : "S" + std::to_string(10000 + feed_file().stops[static_cast<std::size_t>(nth)]);
  route.direction_id = "0";
  return route;
}

// As a build reads a feed; `sequential` reads the tables one after the other and validates them
// afterwards, as the builder did before (and as it still does to name a fault).
std::shared_ptr<const kivanto::gtfs::GtfsFeedIndex> read_feed(const std::filesystem::path& path, bool sequential) {
  std::string archive = kivanto::read_file(path, static_cast<std::size_t>(kivanto::MAX_GTFS_ZIP_BYTES));
  if (sequential) {
    return kivanto::gtfs::index_gtfs_feed(kivanto::gtfs::detail::parse_gtfs_feed_releasing(std::move(archive)));
  }
  return kivanto::gtfs::index_gtfs_archive(std::move(archive));
}

std::size_t extract_routes(const std::filesystem::path& path, int routes, bool sequential = false) {
  const auto index = read_feed(path, sequential);
  std::size_t departures = 0;
  for (int nth = 0; nth < routes; ++nth) {
    const kivanto::RouteData data = kivanto::gtfs::detail::route_data_from_index(*index, bench_route(nth), 20260401,
                                                                                 20261231, {20260720, 20260921});
    departures += data.weekday.size() + data.saturday.size() + data.holiday.size();
  }
  return departures;
}

std::size_t build_catalogue(const std::filesystem::path& path) {
  const kivanto::gtfs::GtfsFeed feed = [&] {
    const std::string archive = kivanto::read_file(path, static_cast<std::size_t>(kivanto::MAX_GTFS_ZIP_BYTES));
    return kivanto::gtfs::detail::parse_gtfs_feed(archive);
  }();
  return kivanto::gtfs::detail::catalog_entries_from_index(kivanto::gtfs::detail::catalog_index_from_feed(feed)).size();
}

// KIVANTO_GTFS_BENCH_WRITE=PATH: the program only writes the feed there and prints the stop_ids
// of route R1000 in direction 0, for the command-line benchmark.
const bool feed_writer = [] {
  const char* target = std::getenv("KIVANTO_GTFS_BENCH_WRITE");
  if (target == nullptr) return false;
  const Generated generated = generate(target);
  for (const int stop : generated.stops) std::printf("S%d\n", 10000 + stop);
  std::fflush(stdout);
  std::_Exit(0);
}();

// A fresh process runs one workload so that its peak RSS is its own.
const bool peak_child = kivanto::bench::serve_peak_child([](std::string_view task) {
  const char* path = std::getenv("KIVANTO_GTFS_BENCH_FILE");
  if (task == "bare") {
    // Nothing: what the program itself holds, to subtract from the others.
  } else if (task == "route") {
    benchmark::DoNotOptimize(extract_routes(path, 1));
  } else if (task == "route_sequential") {
    benchmark::DoNotOptimize(extract_routes(path, 1, true));
  } else if (task == "fifteen") {
    benchmark::DoNotOptimize(extract_routes(path, 15));
  } else {
    benchmark::DoNotOptimize(build_catalogue(path));
  }
});

long child_peak_kib(const char* task) {
  std::string stops;
  for (int nth = 0; nth < 15; ++nth)
    stops += std::to_string(10000 + feed_file().stops[static_cast<std::size_t>(nth)]) + ",";
  return kivanto::bench::child_peak_kib(
      task, {"KIVANTO_GTFS_BENCH_FILE=" + feed_file().path.string(), "KIVANTO_GTFS_BENCH_STOPS=" + stops});
}

// Where each entry's deflated data lies; this bench's writer adds no extra field.
std::string_view entry_data(const std::string& archive, const kivanto::gtfs::ZipEntry& entry) {
  return std::string_view(archive).substr(entry.local_header_offset + 30 + entry.name.size(), entry.compressed_size);
}

// Runs `inflate(data, out)` over every entry, then checks the CRC-32 with `crc` as the archive
// reader must.
template <typename Inflate, typename Crc>
void inflate_tables(benchmark::State& state, const Inflate& inflate, const Crc& crc) {
  const std::string archive =
      kivanto::read_file(feed_file().path, static_cast<std::size_t>(kivanto::MAX_GTFS_ZIP_BYTES));
  const kivanto::gtfs::ZipArchive zip_archive(archive);
  std::vector<std::string> outputs;
  for (const auto& entry : zip_archive.entries()) outputs.emplace_back(entry.uncompressed_size, '\0');
  for (auto _ : state) {
    std::size_t index = 0;
    for (const auto& entry : zip_archive.entries()) {
      std::string& out = outputs[index++];
      if (!inflate(entry_data(archive, entry), out)) state.SkipWithError("inflate failed");
      if (crc(out) != entry.crc32) state.SkipWithError("CRC-32 mismatch");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["table_MiB"] = static_cast<double>(feed_file().table_bytes) / 1048576.0;
  state.counters["stop_times_MiB"] = static_cast<double>(feed_file().stop_time_bytes) / 1048576.0;
  state.counters["archive_MiB"] = static_cast<double>(feed_file().archive_bytes) / 1048576.0;
}

bool zlib_inflate(std::string_view data, std::string& out) {
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END;
  inflateEnd(&stream);
  return ended;
}

std::uint32_t zlib_crc(const std::string& out) {
  return static_cast<std::uint32_t>(crc32_z(0L, reinterpret_cast<const Bytef*>(out.data()), out.size()));
}

// KIVANTO_GTFS_BENCH_ZLIB=PATH: the program only inflates the tables of the archive at PATH with
// zlib (CRC-32 checked) and exits, so that the command-line benchmark can time the floor as a
// process of its own, as it times the builder.
const bool zlib_floor_process = [] {
  const char* path = std::getenv("KIVANTO_GTFS_BENCH_ZLIB");
  if (path == nullptr) return false;
  const std::string archive = kivanto::read_file(path, static_cast<std::size_t>(kivanto::MAX_GTFS_ZIP_BYTES));
  const kivanto::gtfs::ZipArchive zip_archive(archive);
  bool sound = true;
  for (const auto& entry : zip_archive.entries()) {
    std::string out(entry.uncompressed_size, '\0');
    sound = sound && zlib_inflate(entry_data(archive, entry), out) && zlib_crc(out) == entry.crc32;
  }
  std::_Exit(sound ? 0 : 1);
}();

void ZlibInflateTables(benchmark::State& state) { inflate_tables(state, zlib_inflate, zlib_crc); }
BENCHMARK(ZlibInflateTables)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void LibdeflateInflateTables(benchmark::State& state) {
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  inflate_tables(
      state,
      [inflater](std::string_view data, std::string& out) {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        return libdeflate_deflate_decompress_ex(inflater, data.data(), data.size(), out.data(), out.size(), &consumed,
                                                &produced) == LIBDEFLATE_SUCCESS &&
               produced == out.size() && consumed == data.size();
      },
      [](const std::string& out) { return libdeflate_crc32(0, out.data(), out.size()); });
  libdeflate_free_decompressor(inflater);
}
BENCHMARK(LibdeflateInflateTables)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#if KIVANTO_BENCH_ISAL
void IsalInflateTables(benchmark::State& state) {
  auto inflater = std::make_unique<inflate_state>();
  inflate_tables(
      state,
      [&inflater](std::string_view data, std::string& out) {
        isal_inflate_init(inflater.get());
        inflater->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
        inflater->avail_in = static_cast<std::uint32_t>(data.size());
        inflater->next_out = reinterpret_cast<std::uint8_t*>(out.data());
        inflater->avail_out = static_cast<std::uint32_t>(out.size());
        return isal_inflate_stateless(inflater.get()) == ISAL_DECOMP_OK && inflater->avail_out == 0 &&
               inflater->avail_in == 0;
      },
      [](const std::string& out) {
        return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(out.data()), out.size());
      });
}
BENCHMARK(IsalInflateTables)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

void ExtractRoutes(benchmark::State& state, int routes) {
  std::size_t departures = 0;
  for (auto _ : state) {
    departures = extract_routes(feed_file().path, routes);
    benchmark::DoNotOptimize(departures);
  }
  state.counters["regular_departures"] = static_cast<double>(departures);
}
BENCHMARK_CAPTURE(ExtractRoutes, one, 1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(ExtractRoutes, fifteen, 15)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The goal's own comparison: zlib inflating the tables (from the archive in memory, into buffers
// allocated once, CRC-32 included) against one route's whole extraction (reading the archive file,
// inflating, reading and validating the tables, extracting), and the same extraction along the
// sequential path, alternating round by round; medians of KIVANTO_GTFS_ROUNDS rounds (default 21).
void RouteAgainstZlibFloor(benchmark::State& state) {
  const char* rounds_text = std::getenv("KIVANTO_GTFS_ROUNDS");
  const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 21;
  const std::string archive =
      kivanto::read_file(feed_file().path, static_cast<std::size_t>(kivanto::MAX_GTFS_ZIP_BYTES));
  const kivanto::gtfs::ZipArchive zip_archive(archive);
  std::vector<std::string> outputs;
  for (const auto& entry : zip_archive.entries()) outputs.emplace_back(entry.uncompressed_size, '\0');
  const auto seconds = [](const auto& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> floor_times;
  std::vector<double> route_times;
  std::vector<double> sequential_times;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const auto zlib_floor = [&] {
        std::size_t index = 0;
        for (const auto& entry : zip_archive.entries()) {
          std::string& out = outputs[index++];
          if (!zlib_inflate(entry_data(archive, entry), out) || zlib_crc(out) != entry.crc32) {
            state.SkipWithError("zlib inflate failed");
          }
          benchmark::DoNotOptimize(out.data());
        }
      };
      const auto route = [&] { benchmark::DoNotOptimize(extract_routes(feed_file().path, 1)); };
      const auto sequential = [&] { benchmark::DoNotOptimize(extract_routes(feed_file().path, 1, true)); };
      // Each round in another order, so that drift and cache effects fall on all three alike.
      switch (round % 3) {
        case 0:
          floor_times.push_back(seconds(zlib_floor));
          route_times.push_back(seconds(route));
          sequential_times.push_back(seconds(sequential));
          break;
        case 1:
          route_times.push_back(seconds(route));
          sequential_times.push_back(seconds(sequential));
          floor_times.push_back(seconds(zlib_floor));
          break;
        default:
          sequential_times.push_back(seconds(sequential));
          floor_times.push_back(seconds(zlib_floor));
          route_times.push_back(seconds(route));
      }
    }
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  };
  const double floor_ms = median(floor_times) * 1000;
  const double route_ms = median(route_times) * 1000;
  const double sequential_ms = median(sequential_times) * 1000;
  state.counters["zlib_floor_ms"] = floor_ms;
  state.counters["route_ms"] = route_ms;
  state.counters["sequential_ms"] = sequential_ms;
  state.counters["route_ratio"] = route_ms / floor_ms;
  state.counters["sequential_ratio"] = sequential_ms / floor_ms;
}
BENCHMARK(RouteAgainstZlibFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BuildCatalogue(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = build_catalogue(feed_file().path);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BuildCatalogue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void PeakRss(benchmark::State& state, const char* task) {
  long peak = 0;
  long bare = 0;
  for (auto _ : state) {
    peak = child_peak_kib(task);
    bare = child_peak_kib("bare");
    if (peak < 0 || bare < 0) state.SkipWithError("child run failed");
  }
  const double budget = static_cast<double>(feed_file().archive_bytes + feed_file().table_bytes);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["budget_MiB"] = budget / 1048576.0;
  // What the workload adds to the bare program, against archive + tables.
  state.counters["added_MiB"] = static_cast<double>(peak - bare) / 1024.0;
  state.counters["added_ratio"] = static_cast<double>(peak - bare) * 1024.0 / budget;
}
BENCHMARK_CAPTURE(PeakRss, bare, "bare")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(PeakRss, route, "route")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(PeakRss, route_sequential, "route_sequential")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(PeakRss, fifteen, "fifteen")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(PeakRss, catalogue, "catalogue")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
