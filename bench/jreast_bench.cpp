// The JR East page readers against the tokenizer alone, on pages of about 1 MiB made here in the
// shape of the site's pages: a timetable page with its 384 departures buried in heavy markup
// (train types, destinations, footnotes, navigation), and a station page with 200 rows. The
// readers should add no more than the tokenizer's own time again.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "html/html_tokenizer.hpp"
#include "sources/jreast/jreast_pages.hpp"
#include "sources/jreast/jreast_timetable.hpp"

namespace {

using namespace kivanto;

constexpr std::size_t kPageBytes = 1U << 20;

std::string filler(std::size_t bytes) {
  std::string out;
  int n = 0;
  while (out.size() < bytes) {
    ++n;
    out += "<div class=\"note\"><p>注" + std::to_string(n) +
           "&#xFF1A;<span class=\"mark\">◆</span>印の列車は運転日が異なります&hellip;"
           "<a href=\"/info/" +
           std::to_string(n) + ".html\" title=\"詳細 &amp; 案内\">詳細</a></p></div>\n";
  }
  return out;
}

std::string timetable_page() {
  std::string body =
      "<h2>東京駅 山手線 品川・渋谷方面</h2>\n<h3 class=\"weekday\">平日</h3>\n"
      "<table class=\"result_03 timetable\">\n";
  const int hours[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 0, 1};
  int made = 0;
  for (int hour : hours) {
    body += "<tr id=\"time_" + std::to_string(hour) + "\"><th class=\"hour\">" + std::to_string(hour) + "</th><td>";
    for (int k = 0; k < 18 && made < 384; ++k, ++made) {
      const int minute = k * 3 + (hour % 3);
      const bool noted = made % 17 == 0;
      body += std::string("<div class=\"timetable_time\" data-misc=\"") + (noted ? "土曜運休" : "") +
              "\" data-train=\"" + std::to_string(made) +
              "\"><span class=\"train_type rapid\">快</span>"
              "<span class=\"minute\">" +
              (minute < 10 ? "0" : "") + std::to_string(minute) +
              "</span><span class=\"destination\">品&nbsp;川</span><a href=\"/train/" + std::to_string(made) +
              ".html\" title=\"列車 &amp; 停車駅\"><img src=\"/i/t.png\" alt=\"\"/></a></div>";
    }
    body += "</td></tr>\n";
  }
  body += "</table>\n";
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
      "<title>時刻表 東京駅 山手線 品川・渋谷方面 平日：JR東日本</title>"
      "<script>var a = 1 < 2 && \"</div>\";</script></head>\n<body>\n";
  const std::size_t used = head.size() + body.size() + 32;
  return head + filler(kPageBytes > used ? (kPageBytes - used) / 2 : 0) + body +
         filler(kPageBytes > used ? (kPageBytes - used) / 2 : 0) + "</body></html>\n";
}

std::string station_page() {
  std::string rows;
  for (int i = 0; i < 200; ++i) {
    const std::string schedule = "0866" + std::to_string(10 + i % 90);
    const std::string revision = std::to_string(2601 + i / 90);
    rows += "<tr><th class=\"line\"><span>線" + std::to_string(i) + "</span></th><td class=\"direction\">方面" +
            std::to_string(i) + "</td><td class=\"weekday\"><a href=\"/" + revision + "/timetable/tt0866/" + schedule +
            "0.html\">平日</a></td><td class=\"holiday\"><a href=\"/" + revision + "/timetable/tt0866/" + schedule +
            "1.html\">土曜・休日</a></td></tr>\n";
  }
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>時刻表 "
      "東京駅：JR東日本</title></head><body>\n";
  std::string table = "<table class=\"result_02\">" + rows + "</table>\n";
  const std::size_t used = head.size() + table.size() + 32;
  return head + filler(kPageBytes > used ? kPageBytes - used : 0) + table + "</body></html>\n";
}

// The cheapest possible reader: it looks at names, one attribute and the text.
class Counting : public html::Handler {
 public:
  std::size_t seen = 0;
  void start_tag(std::string_view name, std::span<const html::Attribute> attrs, bool) override {
    seen += name.size() + attrs.size();
    if (html::find_attribute(attrs, "class") != nullptr) ++seen;
  }
  void end_tag(std::string_view name) override { seen += name.size(); }
  void text(std::string_view text) override { seen += text.size(); }
};

void set_bytes(benchmark::State& state, const std::string& page) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}

void BM_TokenizerAloneTimetablePage(benchmark::State& state) {
  const std::string page = timetable_page();
  for (auto _ : state) {
    Counting counting;
    html::tokenize(page, counting);
    benchmark::DoNotOptimize(counting.seen);
  }
  set_bytes(state, page);
}
BENCHMARK(BM_TokenizerAloneTimetablePage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ReadTimetablePage(benchmark::State& state) {
  const std::string page = timetable_page();
  for (auto _ : state) {
    const jreast::TimetablePage read =
        jreast::parse_timetable_html(page, "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866040.html",
                                     "東京駅", "山手線", "品川・渋谷方面", "weekday");
    benchmark::DoNotOptimize(read.times.size());
  }
  set_bytes(state, page);
}
BENCHMARK(BM_ReadTimetablePage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_TokenizerAloneStationPage(benchmark::State& state) {
  const std::string page = station_page();
  for (auto _ : state) {
    Counting counting;
    html::tokenize(page, counting);
    benchmark::DoNotOptimize(counting.seen);
  }
  set_bytes(state, page);
}
BENCHMARK(BM_TokenizerAloneStationPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ReadStationPage(benchmark::State& state) {
  const std::string page = station_page();
  for (auto _ : state) {
    const auto routes =
        jreast::parse_station_page_html(page, "https://timetables.jreast.co.jp/timetable/list0866.html");
    benchmark::DoNotOptimize(routes.size());
  }
  set_bytes(state, page);
}
BENCHMARK(BM_ReadStationPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
