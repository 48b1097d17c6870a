// Editions, the two disk caches across an injected clock, and whole route fetches with their
// fallbacks and warnings.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "sources/tokyometro/timetable_fixtures.hpp"
#include "sources/tokyometro/tokyometro_route.hpp"
#include "support/fake_transport.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fx = testing::tokyometro;
using std::chrono::year_month_day;
using namespace std::chrono_literals;

constexpr year_month_day APRIL_1{std::chrono::year(2025), std::chrono::April, std::chrono::day(1)};

std::string period_record(const std::string& version, const std::string& start, const std::string& end) {
  return R"({"type":"period","attributes":{"pdfVersion":")" + version + R"(","startDate":")" + start +
         R"(","endDate":")" + end + R"("}})";
}

std::string periods(const std::vector<std::string>& records) {
  std::string out = R"({"data":[)";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]}";
}

std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const KivantoUpdateError& error) {
    return error.what();
  } catch (const TokyoMetroError& error) {
    return std::string("TokyoMetroError: ") + error.what();
  }
  return "(no error)";
}

TEST(TokyoMetroEditions, QueryAddress) {
  EXPECT_EQ(build_tokyometro_pdf_periods_url(APRIL_1),
            "https://api.tokyometro.jp/api/tokyo-metro-pdf-timetable-periods"
            "?filters%5BstartDate%5D%5B%24lte%5D=2025-04-01T12%3A00%3A00%2B09%3A00"
            "&filters%5BendDate%5D%5B%24gte%5D=2025-04-01T12%3A00%3A00%2B09%3A00");
  const year_month_day bad{std::chrono::year(2025), std::chrono::February, std::chrono::day(30)};
  EXPECT_EQ(failure_of([&] { build_tokyometro_pdf_periods_url(bad); }), "Tokyo Metro target date must be a date");
  EXPECT_EQ(failure_of([&] { parse_tokyometro_pdf_period(periods({}), bad); }),
            "Tokyo Metro target date must be a date");
}

TEST(TokyoMetroEditions, ChoiceRule) {
  const auto chosen = [](const std::vector<std::string>& records) {
    return parse_tokyometro_pdf_period(periods(records), APRIL_1);
  };
  EXPECT_EQ(chosen({period_record(" 202503 ", "2025-03-15", "2025-09-30")}),
            (TokyoMetroPdfPeriod{"202503", year_month_day{2025y / 3 / 15}, year_month_day{2025y / 9 / 30}}));
  // Latest start wins, then the later revision; records not valid on the date are still checked.
  EXPECT_EQ(
      chosen({period_record("202410", "2024-10-01", "2025-12-31"), period_record("202503", "2025-03-15", "2025-12-31"),
              period_record("202601", "2026-01-01", "2026-12-31")})
          .revision,
      "202503");
  EXPECT_EQ(
      chosen({period_record("202504", "2025-03-15", "2025-12-31"), period_record("202503", "2025-03-15", "2025-12-31")})
          .revision,
      "202504");
  EXPECT_EQ(chosen({period_record("202503", "2025-04-01", "2025-04-01")}).revision, "202503");
}

TEST(TokyoMetroEditions, EveryRefusal) {
  const std::string ok = period_record("202503", "2025-03-15", "2025-09-30");
  std::vector<std::string> many(33, ok);
  for (int i = 0; i < 33; ++i)
    many[i] = period_record("202503", "2025-03-" + std::to_string(10 + i % 10), "2025-09-" + std::to_string(10 + i));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "Tokyo Metro PDF period response must be an object"},
      {R"({"data":[]})", "Tokyo Metro PDF period response has no bounded data array"},
      {R"({"data":{}})", "Tokyo Metro PDF period response has no bounded data array"},
      {"{}", "Tokyo Metro PDF period response has no bounded data array"},
      {periods(many), "Tokyo Metro PDF period response has no bounded data array"},
      {periods({ok, "3"}), "Tokyo Metro PDF period data[1] must be an object"},
      {periods({R"({"attributes":[]})"}), "Tokyo Metro PDF period data[0].attributes must be an object"},
      {periods({R"({"id":1})"}), "Tokyo Metro PDF period data[0].attributes must be an object"},
      {periods({period_record("2025-3", "2025-03-15", "2025-09-30")}),
       "Tokyo Metro PDF period data[0].pdfVersion is invalid: revision must be YYYYMM"},
      {periods({period_record("202513", "2025-03-15", "2025-09-30")}),
       "Tokyo Metro PDF period data[0].pdfVersion is invalid: revision is outside the supported YYYYMM range"},
      {periods({period_record("202503", "2025-4-1", "2025-09-30")}),
       "Tokyo Metro PDF period data[0].startDate must be YYYY-MM-DD"},
      {periods({period_record("202503", "2025-03-15", "2025-02-30")}),
       "Tokyo Metro PDF period data[0].endDate is not a calendar date"},
      {periods({period_record("202503", "2025-10-01", "2025-09-30")}),
       "Tokyo Metro PDF period data[0] has reversed validity dates"},
      {periods({ok, ok}), "Tokyo Metro PDF period response repeats a record"},
      {periods({period_record("202410", "2024-10-01", "2025-03-31")}),
       "Tokyo Metro has no printable timetable edition valid on 2025-04-01"},
      {periods({ok, period_record("202503", "2025-03-15", "2025-10-31")}),
       "Tokyo Metro PDF period response is ambiguous"},
  };
  for (const auto& [response, message] : cases) {
    EXPECT_EQ(failure_of([&] { parse_tokyometro_pdf_period(response, APRIL_1); }), message) << response;
  }
  EXPECT_THROW(parse_tokyometro_pdf_period(R"({"data":[1],"data":[2]})", APRIL_1), ValidationError);
  EXPECT_THROW(parse_tokyometro_pdf_period(periods({R"({"attributes":{"pdfVersion":5}})"}), APRIL_1),
               KivantoUpdateError);
}

// A clock that runs ahead of the real one by a settable amount, so cache files written now look
// as old as a test needs.
struct ShiftedClock {
  std::chrono::seconds ahead{0};
  WallClock clock() {
    return [this] { return std::chrono::system_clock::now() + ahead; };
  }
};

class TokyoMetroCaches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pdf_ = new std::string(fx::two_page_pdf()); }
  static void TearDownTestSuite() { delete pdf_; }

  const std::string periods_url = build_tokyometro_pdf_periods_url(APRIL_1);
  static std::string* pdf_;
  testing::TempDir dir;
  testing::FakeTransport transport;
  ShiftedClock shifted;
};
std::string* TokyoMetroCaches::pdf_ = nullptr;

TEST_F(TokyoMetroCaches, EditionCacheFreshStaleAndFallback) {
  transport.serve(periods_url, periods({period_record("202503", "2025-03-15", "2025-09-30")}));
  EXPECT_EQ(resolve_tokyometro_pdf_period(APRIL_1, dir.path(), transport, 7, shifted.clock()).revision, "202503");
  ASSERT_EQ(transport.requests.size(), 1U);
  EXPECT_EQ(transport.timeouts[0], 7);
  EXPECT_TRUE(std::filesystem::is_regular_file(
      tokyometro::detail::tokyometro_cache_file(dir.path(), "periods", periods_url, ".json")));

  // 23 hours later: from the cache alone.
  transport.serve(periods_url, periods({period_record("202504", "2025-03-20", "2025-09-30")}));
  shifted.ahead = 23h;
  EXPECT_EQ(resolve_tokyometro_pdf_period(APRIL_1, dir.path(), transport, 7, shifted.clock()).revision, "202503");
  EXPECT_EQ(transport.requests.size(), 1U);

  // 25 hours later the network is asked; its failure or bad data falls back to the old file.
  shifted.ahead = 25h;
  transport.fail(periods_url, "cannot fetch edition (timeout)");
  EXPECT_EQ(resolve_tokyometro_pdf_period(APRIL_1, dir.path(), transport, 7, shifted.clock()).revision, "202503");
  EXPECT_EQ(transport.requests.size(), 2U);
  transport = testing::FakeTransport();
  transport.serve(periods_url, "{broken");
  EXPECT_EQ(resolve_tokyometro_pdf_period(APRIL_1, dir.path(), transport, 7, shifted.clock()).revision, "202503");

  // A good answer replaces the stale file.
  transport.serve(periods_url, periods({period_record("202504", "2025-03-20", "2025-09-30")}));
  EXPECT_EQ(resolve_tokyometro_pdf_period(APRIL_1, dir.path(), transport, 7, shifted.clock()).revision, "202504");
  shifted.ahead = 26h;
  transport.fail(periods_url, "down");
  EXPECT_EQ(resolve_tokyometro_pdf_period(APRIL_1, dir.path(), transport, 7, shifted.clock()).revision, "202504");

  // Nothing cached: the failure passes through.
  testing::TempDir empty;
  EXPECT_EQ(failure_of([&] { resolve_tokyometro_pdf_period(APRIL_1, empty.path(), transport, 7, shifted.clock()); }),
            "down");
}

TEST_F(TokyoMetroCaches, PdfCacheFreshStaleAndFallback) {
  transport.serve(fx::URL_G01, *pdf_);
  const tokyometro::TimetablePdf first =
      fetch_tokyometro_pdf_document(fx::URL_G01, dir.path(), transport, 20, shifted.clock());
  EXPECT_EQ(first.directions.size(), 2U);
  shifted.ahead = 23h;
  transport.fail(fx::URL_G01, "offline");
  EXPECT_EQ(fetch_tokyometro_pdf_document(fx::URL_G01, dir.path(), transport, 20, shifted.clock()), first);
  EXPECT_EQ(transport.requests.size(), 1U);
  shifted.ahead = 25h;
  EXPECT_EQ(fetch_tokyometro_pdf_document(fx::URL_G01, dir.path(), transport, 20, shifted.clock()), first);
  EXPECT_EQ(transport.requests.size(), 2U);
  transport = testing::FakeTransport();
  transport.serve(fx::URL_G01, "%PDF-1.4 garbage");
  EXPECT_EQ(fetch_tokyometro_pdf_document(fx::URL_G01, dir.path(), transport, 20, shifted.clock()), first);

  // Without a cache an invalid PDF is a provider failure naming the reason.
  testing::TempDir empty;
  EXPECT_EQ(
      failure_of([&] { fetch_tokyometro_pdf_document(fx::URL_G01, empty.path(), transport, 20, shifted.clock()); }),
      "Tokyo Metro timetable PDF is invalid: timetable PDF cannot be read safely");
  // A damaged cache file counts as absent.
  const auto file = tokyometro::detail::tokyometro_cache_file(empty.path(), "pdf", fx::URL_G01, ".pdf");
  std::filesystem::create_directories(file.parent_path());
  testing::write_bytes(file, "%PDF-1.4 broken");
  transport.serve(fx::URL_G01, *pdf_);
  EXPECT_EQ(fetch_tokyometro_pdf_document(fx::URL_G01, empty.path(), transport, 20, shifted.clock()), first);
  EXPECT_EQ(testing::read_bytes(file), *pdf_);
}

class TokyoMetroRoute : public TokyoMetroCaches {
 protected:
  RouteConfig route() const {
    RouteConfig value;
    value.provider = Provider::tokyometro;
    value.mode = Mode::rail;
    value.operator_name = "東京メトロ";
    value.line = "銀座線";
    value.station = "渋谷";
    value.direction = "浅草方面";
    value.source = "東京メトロ時刻表";
    value.license_class = LicenceClass::local;
    value.feed_url = fx::URL_G01;
    value.station_id = "G01";
    value.direction_id = "A";
    return value;
  }
  Config config() const {
    Config value;
    value.holiday_cache = dir / "holidays.csv";
    return value;
  }
  RouteData fetch(const RouteConfig& value) {
    return fetch_tokyometro_route(value, config(), transport, APRIL_1, shifted.clock());
  }

  const std::string current_url = "https://www.tokyometro.jp/station/timetable/pdf/202504/G01.pdf";
};

TEST_F(TokyoMetroRoute, CurrentEditionGivesTheRoute) {
  transport.serve(periods_url, periods({period_record("202504", "2025-03-20", "2025-09-30")}));
  transport.serve(current_url, *pdf_);
  const RouteData data = fetch(route());
  EXPECT_EQ(data.weekday, fx::standard_departures(0));
  EXPECT_EQ(data.saturday, fx::standard_departures(1));
  EXPECT_EQ(data.holiday, fx::standard_departures(1));
  EXPECT_EQ(data.provider_mask, PROVIDER_TOKYOMETRO);
  EXPECT_EQ(data.mode, MODE_RAIL);
  EXPECT_EQ(data.policy_flags, POLICY_PERSONAL_ONLY);
  EXPECT_EQ(data.direction, "浅草方面");
  EXPECT_EQ(data.validity_start, 20250320);
  EXPECT_EQ(data.validity_end, 20250930);
  EXPECT_TRUE(data.warnings.empty());
  EXPECT_EQ(transport.requests, (std::vector<std::string>{periods_url, current_url}));

  // Names compare with white space collapsed.
  RouteConfig spaced = route();
  spaced.direction = "\u3000浅草方面  ";
  spaced.line = " 銀座線 ";
  EXPECT_EQ(fetch(spaced).weekday, data.weekday);
}

TEST_F(TokyoMetroRoute, ABuildAsksForTheEditionAndEachPdfOnceEvenWithoutADiskCache) {
  transport.serve(periods_url, periods({period_record("202504", "2025-03-20", "2025-09-30")}));
  transport.serve(current_url, *pdf_);
  // The caches' folder cannot be made: a file stands where it would go.
  testing::write_bytes(dir / "blocked", "not a folder");
  Config blocked = config();
  blocked.holiday_cache = dir / "blocked/holidays.csv";
  PageMemo build_pages;
  const RouteData first = fetch_tokyometro_route(route(), blocked, transport, APRIL_1, shifted.clock(), &build_pages);
  const RouteData again = fetch_tokyometro_route(route(), blocked, transport, APRIL_1, shifted.clock(), &build_pages);
  EXPECT_EQ(transport.requests, (std::vector<std::string>{periods_url, current_url}));
  EXPECT_EQ(again.weekday, first.weekday);
  EXPECT_EQ(again.validity_end, first.validity_end);
  // Without the build's pages the second route asks again.
  fetch_tokyometro_route(route(), blocked, transport, APRIL_1, shifted.clock());
  EXPECT_EQ(transport.requests.size(), 4u);

  // The bytes a fallback used are what the next route of the build gets, without asking again.
  transport = testing::FakeTransport();
  transport.fail(periods_url, "cannot fetch edition host (connection refused)");
  transport.serve(fx::URL_G01, *pdf_);
  PageMemo fallback_pages;
  const RouteData fell_back =
      fetch_tokyometro_route(route(), blocked, transport, APRIL_1, shifted.clock(), &fallback_pages);
  ASSERT_EQ(fell_back.warnings.size(), 1u);
  fetch_tokyometro_route(route(), blocked, transport, APRIL_1, shifted.clock(), &fallback_pages);
  EXPECT_EQ(std::count(transport.requests.begin(), transport.requests.end(), std::string(fx::URL_G01)), 1);
}

TEST_F(TokyoMetroRoute, FallbacksCarryOneWarning) {
  // Edition service unreachable, nothing cached: the configured PDF, warning one, a month's validity.
  transport.fail(periods_url, "cannot fetch edition host (connection refused)");
  transport.serve(fx::URL_G01, *pdf_);
  RouteData data = fetch(route());
  EXPECT_EQ(data.warnings,
            (std::vector<std::string>{"東京メトロ 渋谷: 現行PDF版を確認できず、登録済み202503版を使用しました "
                                      "(cannot fetch edition host (connection refused))"}));
  EXPECT_EQ(data.validity_start, 20250331);
  EXPECT_EQ(data.validity_end, 20250502);

  // Current edition known but its PDF unavailable: the configured older PDF, warning two.
  testing::TempDir other;
  Config moved = config();
  moved.holiday_cache = other / "holidays.csv";
  transport = testing::FakeTransport();
  transport.serve(periods_url, periods({period_record("202504", "2025-03-20", "2025-09-30")}));
  transport.fail(current_url, "HTTP 404");
  transport.serve(fx::URL_G01, *pdf_);
  data = fetch_tokyometro_route(route(), moved, transport, APRIL_1, shifted.clock());
  EXPECT_EQ(data.warnings,
            (std::vector<std::string>{"東京メトロ 渋谷: 現行PDFを取得できず、登録済み202503版を使用しました"}));
  EXPECT_EQ(data.validity_start, 20250331);
  EXPECT_EQ(data.validity_end, 20250502);

  // ... and when that fails too, its own failure passes through.
  testing::TempDir third;
  moved.holiday_cache = third / "holidays.csv";
  transport.fail(fx::URL_G01, "HTTP 500");
  EXPECT_EQ(failure_of([&] { fetch_tokyometro_route(route(), moved, transport, APRIL_1, shifted.clock()); }),
            "HTTP 500");
}

TEST_F(TokyoMetroRoute, Refusals) {
  transport.serve(periods_url, periods({period_record("202503", "2025-03-15", "2025-09-30")}));
  transport.fail(fx::URL_G01, "HTTP 404");
  EXPECT_EQ(failure_of([&] { fetch(route()); }), "Tokyo Metro timetable could not be used: HTTP 404");

  transport = testing::FakeTransport();
  transport.serve(periods_url, periods({period_record("202503", "2025-03-15", "2025-09-30")}));
  transport.serve(fx::URL_G01, *pdf_);
  RouteConfig renamed = route();
  renamed.station = "渋谷 (旧)";
  EXPECT_EQ(failure_of([&] { fetch(renamed); }), "Tokyo Metro PDF metadata no longer matches the configured route");
  RouteConfig other_operator = route();
  other_operator.operator_name = "東京地下鉄";
  EXPECT_EQ(failure_of([&] { fetch(other_operator); }),
            "Tokyo Metro PDF metadata no longer matches the configured route");

  RouteConfig incomplete = route();
  incomplete.direction_id.reset();
  EXPECT_EQ(failure_of([&] { fetch(incomplete); }), "Tokyo Metro route is incomplete");
  RouteConfig elsewhere = route();
  elsewhere.station_id = "G02";
  EXPECT_EQ(failure_of([&] { fetch(elsewhere); }), "Tokyo Metro PDF URL belongs to another station");
  RouteConfig direction_c = route();
  direction_c.direction_id = "C";
  EXPECT_EQ(failure_of([&] { fetch(direction_c); }),
            "Tokyo Metro direction could not be used: direction must be A or B");
}

TEST_F(TokyoMetroRoute, PickerPreview) {
  transport.serve(periods_url, periods({period_record("202504", "2025-03-20", "2025-09-30")}));
  transport.serve(current_url, *pdf_);
  const auto [document, period] =
      preview_tokyometro_timetable("G01", dir.path(), APRIL_1, transport, 20, shifted.clock());
  EXPECT_EQ(document.source_url, current_url);
  EXPECT_EQ(period.revision, "202504");
  EXPECT_EQ(failure_of([&] { preview_tokyometro_timetable("g01", dir.path(), APRIL_1, transport, 20); }),
            "Tokyo Metro station numbering is invalid: station numbering is not a supported Tokyo Metro code");
}

}  // namespace
}  // namespace kivanto
