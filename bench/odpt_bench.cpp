// ODPT at its largest response: a 64 MiB odpt:BusstopPoleTimetable array (thousands of pole
// documents, hundreds of thousands of timetable objects), and a bus catalogue of 20,000 rows.
// Measures, in one run:
//   DecodeJson            the project's strict JSON decoding of the body alone (a whole DOM);
//   DecodeAndCollect      what the provider does with such an answer: strict decoding that keeps
//                         only the fields the collection reads, then the collection for one pole;
//   WholeDomAndCollect    the same collection over the whole DOM, for comparison;
//   BusCatalogue20000     the whole catalogue step (decoding included) for 20,000 bus rows;
//   PeakRss/*             the peak resident memory of a fresh process that reads the body from a
//                         file and decodes it (and collects), against the body size.
// Goals: DecodeAndCollect within 1.5 x DecodeJson; its peak RSS within 4 x the body.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/hosts.hpp"
#include "core/strict.hpp"
#include "network/transport.hpp"
#include "network/url_transport.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "sources/odpt/odpt_route.hpp"

#include "peak_rss.hpp"

namespace {

constexpr std::size_t kBodyBytes = std::size_t{64} << 20;
constexpr int kObjectsPerDocument = 100;
const std::string kPole = "odpt.BusstopPole:Toei.Stop500.500.1";

// Three consecutive documents (weekday, Saturday-and-holiday, a specific calendar) per pole.
std::string pole_of(int document) {
  return "odpt.BusstopPole:Toei.Stop" + std::to_string(document / 3) + "." + std::to_string(document / 3) + ".1";
}

// Current-shape pole documents until the body reaches 64 MiB; the last one is closed just below.
std::string pole_timetables() {
  std::string body = "[";
  body.reserve(kBodyBytes + 65536);
  static const char* calendars[] = {"odpt.Calendar:Weekday", "odpt.Calendar:SaturdayHoliday",
                                    "odpt.Calendar:Specific.Toei.Obon"};
  char buffer[512];
  for (int document = 0;; ++document) {
    std::string text;
    const int route = (document / 3) % 97;
    std::snprintf(
        buffer, sizeof buffer,
        "%s{\"@id\":\"urn:ucode:_00001C00000000000001000003%08d\",\"@type\":\"odpt:BusstopPoleTimetable\","
        "\"dc:date\":\"2026-04-01T00:00:00+09:00\",\"owl:sameAs\":\"odpt.BusstopPoleTimetable:Toei.R%d.%d\","
        "\"odpt:operator\":\"odpt.Operator:Toei\",\"odpt:busroute\":\"odpt.Busroute:Toei.R%d\","
        "\"odpt:busDirection\":\"odpt.BusDirection:Toei.D%d\",\"odpt:calendar\":\"%s\",\"odpt:busstopPole\":\"%s\","
        "\"dc:title\":\"都%02d:停留所:行先行:平日\",\"odpt:busstopPoleTimetableObject\":[",
        document == 0 ? "" : ",", document, route, document, route, route % 2, calendars[document % 3],
        pole_of(document).c_str(), route);
    text += buffer;
    for (int i = 0; i < kObjectsPerDocument; ++i) {
      const int minute = 300 + (i * 11 + document) % 1200;
      std::snprintf(
          buffer, sizeof buffer,
          "%s{\"odpt:departureTime\":\"%02d:%02d\",\"odpt:busroutePattern\":\"odpt.BusroutePattern:Toei.R%d.%d.1\","
          "\"odpt:destinationSign\":\"新橋駅前\",\"odpt:isMidnight\":false,\"odpt:isNonStepBus\":true,"
          "\"odpt:destinationBusstopPole\":\"odpt.BusstopPole:Toei.Shimbashi.%d.1\"}",
          i == 0 ? "" : ",", minute / 60, minute % 60, route, i % 4, route);
      text += buffer;
    }
    text += "]}";
    if (body.size() + text.size() + 1 > kBodyBytes) break;
    body += text;
  }
  body += "]";
  return body;
}

const std::string& body() {
  static const std::string bytes = pole_timetables();
  return bytes;
}

kivanto::odpt::detail::CollectTarget target() {
  kivanto::odpt::detail::CollectTarget result;
  result.rail = false;
  result.station_id = kPole;
  // Pole 500 (documents 1500 to 1502) serves route 500 % 97 = 15, direction 15 % 2 = 1.
  result.direction_id = "odpt.BusDirection:Toei.D1";
  result.line_id = "odpt.Busroute:Toei.R15";
  return result;
}

// The fields the collection step reads of a pole answer (the provider's own shape).
const kivanto::JsonShape& pole_shape() {
  static const kivanto::JsonShape shape = [] {
    kivanto::JsonShape objects;
    for (const char* key : {"odpt:busroutePattern", "odpt:departureTime"})
      objects.members.emplace(key, kivanto::JsonShape{true, {}, {}});
    kivanto::JsonShape result;
    for (const char* key : {"odpt:busstopPole", "odpt:busDirection", "odpt:busroute", "odpt:calendar"}) {
      result.members.emplace(key, kivanto::JsonShape{true, {}, {}});
    }
    result.members.emplace("odpt:busstopPoleTimetableObject", objects);
    return result;
  }();
  return shape;
}

std::size_t decode_and_collect(const std::string& bytes, bool whole = false) {
  const kivanto::Json documents =
      whole ? kivanto::decode_json(bytes, "bench") : kivanto::decode_json(bytes, "bench", pole_shape());
  kivanto::odpt::CalendarDepartures collected;
  kivanto::odpt::detail::collect(kivanto::strict::list_of_mappings(documents, "odpt:BusstopPoleTimetable"),
                                 "odpt:busstopPoleTimetableObject", target(), collected);
  std::size_t count = 0;
  for (const auto& entry : collected) count += entry.second.size();
  return count;
}

// A fresh process runs one workload so that its peak RSS is its own.
const bool peak_child = kivanto::bench::serve_peak_child([](std::string_view task) {
  // The most an ODPT response may hold through the transport.
  const std::string bytes =
      kivanto::read_file(std::getenv("KIVANTO_ODPT_BENCH_FILE"), static_cast<std::size_t>(kivanto::MAX_GTFS_ZIP_BYTES));
  if (task == "decode") {
    benchmark::DoNotOptimize(kivanto::decode_json(bytes, "bench").size());
  } else if (task == "collect") {
    benchmark::DoNotOptimize(decode_and_collect(bytes));
  } else if (task == "whole") {
    benchmark::DoNotOptimize(decode_and_collect(bytes, true));
  }
});

long child_peak_kib(const char* task) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kivanto_odpt_bench_" + std::to_string(getpid()) + ".json");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(body().data(), static_cast<std::streamsize>(body().size()));
  }
  const long peak = kivanto::bench::child_peak_kib(task, {"KIVANTO_ODPT_BENCH_FILE=" + file.string()});
  std::filesystem::remove(file);
  return peak;
}

void DecodeJson(benchmark::State& state) {
  const std::string& bytes = body();
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::decode_json(bytes, "bench").size());
  state.counters["body_MiB"] = static_cast<double>(bytes.size()) / 1048576.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeJson)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void DecodeAndCollect(benchmark::State& state) {
  const std::string& bytes = body();
  std::size_t departures = 0;
  for (auto _ : state) departures = decode_and_collect(bytes);
  if (departures == 0) state.SkipWithError("the pole collected nothing");
  state.counters["departures"] = static_cast<double>(departures);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeAndCollect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void WholeDomAndCollect(benchmark::State& state) {
  const std::string& bytes = body();
  std::size_t departures = 0;
  for (auto _ : state) departures = decode_and_collect(bytes, true);
  state.counters["departures"] = static_cast<double>(departures);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(WholeDomAndCollect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void PeakRss(benchmark::State& state, const char* task) {
  long peak = 0;
  for (auto _ : state) {
    peak = child_peak_kib(task);
    if (peak < 0) state.SkipWithError("child run failed");
  }
  const double size = static_cast<double>(body().size());
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["body_MiB"] = size / 1048576.0;
  state.counters["peak_per_body"] = static_cast<double>(peak) * 1024.0 / size;
}
BENCHMARK_CAPTURE(PeakRss, decode, "decode")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(PeakRss, decode_and_collect, "collect")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(PeakRss, whole_dom_and_collect, "whole")->Unit(benchmark::kMillisecond)->Iterations(1);

// Serves the two catalogue documents from memory.
class MemoryTransport : public kivanto::HttpTransport {
 public:
  std::string operators;
  std::string patterns;
  using kivanto::HttpTransport::get_bytes;
  std::string get_bytes(const kivanto::HttpRequest& request) override {
    return request.url.find("odpt:Operator") != std::string::npos ? operators : patterns;
  }
};

void BusCatalogue20000(benchmark::State& state) {
  MemoryTransport transport;
  transport.operators =
      R"([{"owl:sameAs": "odpt.Operator:Toei", "odpt:operatorTitle": {"ja": "東京都交通局", "en": "Toei"}}])";
  // 1,000 patterns of 500 bus routes with 20 poles each: 20,000 distinct (route, pole, destination).
  std::string patterns = "[";
  for (int p = 0; p < 1000; ++p) {
    const int route = p / 2;
    patterns += std::string(p == 0 ? "" : ",") + "{\"owl:sameAs\":\"odpt.BusroutePattern:Toei.R" +
                std::to_string(route) + "." + std::to_string(p) +
                ".1\",\"odpt:operator\":\"odpt.Operator:Toei\",\"odpt:busroute\":\"odpt.Busroute:Toei.R" +
                std::to_string(route) + "\",\"odpt:busDirection\":\"odpt.BusDirection:Toei.D" + std::to_string(p % 2) +
                "\",\"odpt:note\":\"都" + std::to_string(route) + ":始発→終点" + std::to_string(p % 2) +
                ":1:1\",\"dc:title\":\"都" + std::to_string(route) + "\",\"odpt:busstopPoleOrder\":[";
    for (int s = 0; s < 20; ++s) {
      const int stop = route * 20 + s;
      patterns += std::string(s == 0 ? "" : ",") + "{\"odpt:index\":" + std::to_string(s) +
                  ",\"odpt:busstopPole\":\"odpt.BusstopPole:Toei.S" + std::to_string(stop) + "." +
                  std::to_string(stop) + "." + std::to_string(p % 2 + 1) +
                  "\",\"odpt:busstopPoleTitle\":{\"ja\":\"停留所" + std::to_string(stop) + "\"}}";
    }
    patterns += "]}";
  }
  patterns += "]";
  transport.patterns = patterns;
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = kivanto::fetch_odpt_catalog("bus", kivanto::ODPT_PUBLIC_BASE, "", std::nullopt, transport).size();
  }
  if (rows != 20000) state.SkipWithError("expected 20000 rows");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["patterns_MiB"] = static_cast<double>(patterns.size()) / 1048576.0;
}
BENCHMARK(BusCatalogue20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
