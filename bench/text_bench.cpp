// Throughput of the text converters on inputs shaped like ours: mostly ASCII timetable rows, and
// Japanese names for the CP932 fields.

#include <benchmark/benchmark.h>

#include <string>

#include "core/text.hpp"

namespace {

std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

const std::string& ascii_rows() {
  static const std::string text = repeat("route_1,2024-04-01,05:12,05:27,05:42,06:03,weekday\r\n", 1 << 20);
  return text;
}

const std::string& japanese_text() {
  static const std::string text = repeat(
      "\u6771\u4EAC\u30E1\u30C8\u30ED \u4E38\u30CE\u5185\u7DDA \u6C60\u888B\u99C5 "
      "\u65B9\u9762\uFF5E\u3000\uFF71\uFF72\n",
      1 << 20);
  return text;
}

void BM_IsValidUtf8Ascii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::text::is_valid_utf8(ascii_rows()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ascii_rows().size()));
}
BENCHMARK(BM_IsValidUtf8Ascii);

void BM_IsValidUtf8Japanese(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::text::is_valid_utf8(japanese_text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * japanese_text().size()));
}
BENCHMARK(BM_IsValidUtf8Japanese);

void BM_SplitLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::text::split_lines(ascii_rows()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ascii_rows().size()));
}
BENCHMARK(BM_SplitLines);

void BM_EncodeCp932(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::text::encode_cp932(japanese_text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * japanese_text().size()));
}
BENCHMARK(BM_EncodeCp932);

void BM_DecodeCp932(benchmark::State& state) {
  const std::string bytes = *kivanto::text::encode_cp932(japanese_text());
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::text::decode_cp932(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeCp932);

void BM_CaseFold(benchmark::State& state) {
  const std::string line = "\uFF21\uFF22\uFF23 Stra\u00DFe \u6771\u4EAC Station";
  for (auto _ : state) benchmark::DoNotOptimize(kivanto::text::case_fold(line));
}
BENCHMARK(BM_CaseFold);

}  // namespace
