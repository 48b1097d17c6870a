// Tokenizer throughput on a large timetable-like page: many small tables, class and href
// attributes, character references, Japanese text. The page is made here, so the figure does not
// depend on any fetched document.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "html/html_tokenizer.hpp"
#include "html_tokens/token_json.hpp"

namespace {

using namespace kivanto;

std::string timetable_page(std::size_t target_bytes) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<title>時刻表 東京駅：JR東日本</title>\n"
      "<style>table.result_02 td { padding: 0 }</style>\n"
      "<script>var a = 1 < 2 && \"</div>\";</script>\n</head>\n<body>\n";
  std::uint32_t seed = 12345;
  auto rnd = [&seed](std::uint32_t n) {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) % n;
  };
  const char* lines[] = {"山手線", "京浜東北線", "中央線快速", "総武線各駅停車", "東海道線"};
  const char* directions[] = {"品川・渋谷方面", "上野・池袋方面", "大宮方面", "横浜方面"};
  int table = 0;
  while (page.size() < target_bytes) {
    ++table;
    page += "<table class=\"result_02 timetable\" id=\"t" + std::to_string(table) + "\">\n";
    page += "<tr><th class=\"line\">" + std::string(lines[rnd(5)]) + "</th><td class=\"direction\">" +
            directions[rnd(4)] + "</td></tr>\n";
    for (int hour = 5; hour < 24; hour += 3) {
      page += "<tr class=\"hour\"><th scope=row>" + std::to_string(hour) + "</th>";
      for (int k = 0; k < 4; ++k) {
        const int minute = static_cast<int>(rnd(60));
        page += "<td class=\"minute";
        page += (k % 2 == 0) ? " rapid" : "";
        page += "\"><a href=\"/timetable/1234/" + std::to_string(table) + "?d=0&amp;h=" + std::to_string(hour) +
                "\" title=\"&#x6642;&#21051; &amp; info\">" + (minute < 10 ? "0" : "") + std::to_string(minute) +
                "</a>";
        if (k == 1) page += "<span class=note>&lt;快&gt;&nbsp;</span>";
        page += "</td>";
      }
      page += "</tr>\n";
    }
    page +=
        "<tr><td colspan=5 class=\"weekday\"><a href=\"tt/0001_0.html\">平日</a> | "
        "<a href=\"tt/0001_1.html\">土休日</a><br/></td></tr>\n</table>\n"
        "<!-- table end -->\n<p>注&#xFF1A;時刻は変更となる場合があります&hellip;</p>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

// What a page reader does per event, at its cheapest: look at names, one attribute and the text.
class Counting : public html::Handler {
 public:
  std::size_t tags = 0;
  std::size_t attributes = 0;
  std::size_t text_bytes = 0;
  void start_tag(std::string_view name, std::span<const html::Attribute> attrs, bool) override {
    tags += name.size();
    attributes += attrs.size();
    if (html::find_attribute(attrs, "class") != nullptr) ++attributes;
  }
  void end_tag(std::string_view name) override { tags += name.size(); }
  void text(std::string_view text) override { text_bytes += text.size(); }
};

void BM_TokenizeTimetablePage(benchmark::State& state) {
  const std::string page = timetable_page(16U << 20);
  for (auto _ : state) {
    Counting counting;
    html::tokenize(page, counting);
    benchmark::DoNotOptimize(counting.tags + counting.attributes + counting.text_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_TokenizeTimetablePage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same page with CR LF line ends, as many Japanese sites serve them: every line break is
// rewritten, so text can no longer be handed out as a view of the input.
void BM_TokenizeTimetablePageCrLf(benchmark::State& state) {
  std::string page;
  for (char c : timetable_page(16U << 20)) {
    if (c == '\n') page.push_back('\r');
    page.push_back(c);
  }
  for (auto _ : state) {
    Counting counting;
    html::tokenize(page, counting);
    benchmark::DoNotOptimize(counting.tags + counting.attributes + counting.text_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_TokenizeTimetablePageCrLf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The html-tokens tool's JSON for one tag with many attributes: linear in the attribute count
// (compare the per-attribute time of the two sizes).
void BM_TokensJsonOneTagManyAttributes(benchmark::State& state) {
  std::string tag = "<p";
  for (std::int64_t i = 0; i < state.range(0); ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
  tag += ">";
  html::TokenizerOptions options;
  options.token_stream = true;
  for (auto _ : state) benchmark::DoNotOptimize(html_tokens::tokens_json(tag, options).size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TokensJsonOneTagManyAttributes)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
