// The whole Tokyo Metro PDF parse (strict qpdf judgement, poppler text, grammar) against the
// pdftotext tool on the same file, in one run: a typical two-page station PDF and one padded with
// an incompressible image to just under the 8 MiB limit. The files are drawn at start-up by the
// test fixture script (python3-cairo); "peak_rss_mib" is this process's peak resident size, fixtures
// included. pdftotext's own peak is not reported here: a spawned child's accounting starts from
// its parent's memory, so measure it from outside (/usr/bin/time -f %M pdftotext FILE -).
//
//   build/release/bench/bench_tokyometro_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/tokyometro/timetable_pdf.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string URL = "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf";

int run(const std::vector<std::string>& arguments, bool quiet) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

json section(const std::string& day, const std::string& direction, double x) {
  std::vector<std::string> lines{"2025年3月改正_銀座線_G01_渋谷駅_" + day + "_" + direction, "各駅停車",
                                 direction == "A" ? "浅草方面" : "渋谷方面"};
  for (int hour = 0; hour < 20; ++hour) {
    std::string row;
    for (int minute = hour % 3; minute < 60; minute += 4) {
      if (!row.empty()) row.push_back(' ');
      row.append(std::to_string(minute));
    }
    lines.push_back(row);
  }
  lines.push_back("◆印は当駅始発");
  return json{{"x", x}, {"y", 60}, {"size", 7}, {"lines", lines}};
}

// Draws the station file; `noise` pixels per side of an image on the second page (0: none).
std::string draw(const fs::path& dir, int noise) {
  json page1 = json::array({section("平日", "A", 60), section("土休日", "A", 330)});
  json page2 = json::array({section("平日", "B", 60), section("土休日", "B", 330)});
  if (noise > 0) page2.push_back({{"x", 400}, {"y", 650}, {"noise", {noise, noise}}, {"seed", 7}});
  std::ofstream(dir / "spec.json") << json{{"pages", {page1, page2}}}.dump();
  const std::string script = std::string(KIVANTO_SOURCE_DIR) + "/tests/sources/tokyometro/make_timetable_pdf.py";
  if (run({"/usr/bin/python3", script, (dir / "spec.json").string(), (dir / "out.pdf").string()}, false) != 0) {
    throw std::runtime_error("make_timetable_pdf.py failed");
  }
  return read_all(dir / "out.pdf");
}

struct Fixture {
  fs::path dir;
  std::string typical;
  std::string at_limit;
  Fixture() {
    dir = fs::temp_directory_path() / ("kivanto-tokyometro-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    typical = draw(dir, 0);
    std::ofstream(dir / "typical.pdf", std::ios::binary) << typical;
    // Three bytes per pixel: aim just below the limit, then shrink until the file fits.
    int side = 1600;
    while (true) {
      at_limit = draw(dir, side);
      if (at_limit.size() <= kivanto::tokyometro::MAX_PDF_BYTES) break;
      side -= 4;
    }
    for (int step = 0; step < 8; ++step) {
      const std::size_t room = kivanto::tokyometro::MAX_PDF_BYTES - at_limit.size();
      if (room < 30000) break;
      const int grown =
          side + std::max(1, static_cast<int>(room * 8 / 10 / 3 / static_cast<std::size_t>(2 * side + 1)));
      std::string candidate = draw(dir, grown);
      if (candidate.size() > kivanto::tokyometro::MAX_PDF_BYTES) break;
      side = grown;
      at_limit = std::move(candidate);
    }
    std::ofstream(dir / "limit.pdf", std::ios::binary) << at_limit;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

double peak_rss_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void parse(benchmark::State& state, const std::string& pdf) {
  for (auto _ : state) {
    const kivanto::tokyometro::TimetablePdf result = kivanto::tokyometro::parse_timetable_pdf(pdf, URL);
    benchmark::DoNotOptimize(result.directions.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pdf.size()));
  state.counters["file_mib"] = static_cast<double>(pdf.size()) / 1048576.0;
  state.counters["peak_rss_mib"] = peak_rss_mib(RUSAGE_SELF);
}

void pdftotext(benchmark::State& state, const fs::path& file, std::size_t size) {
  for (auto _ : state) {
    if (run({"/usr/bin/pdftotext", file.string(), "-"}, true) != 0) {
      state.SkipWithError("pdftotext failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["file_mib"] = static_cast<double>(size) / 1048576.0;
}

void BM_ParseTypical(benchmark::State& state) { parse(state, fixture().typical); }
void BM_PdftotextTypical(benchmark::State& state) {
  pdftotext(state, fixture().dir / "typical.pdf", fixture().typical.size());
}
void BM_ParseAtLimit(benchmark::State& state) { parse(state, fixture().at_limit); }
void BM_PdftotextAtLimit(benchmark::State& state) {
  pdftotext(state, fixture().dir / "limit.pdf", fixture().at_limit.size());
}

// Wall time for both: pdftotext's work happens in a child process.
BENCHMARK(BM_ParseTypical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdftotextTypical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseAtLimit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdftotextAtLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
