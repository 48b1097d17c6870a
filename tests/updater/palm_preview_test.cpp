// The preview of the handheld: for each configured route and date the same reading as
// kivanto-show --json gives for the same database, the names as the handheld cuts them, and the
// states without a database or without the route in it. Also the builder's progress reports of a
// three-route update against the loopback server, one of whose answers has to be waited for.

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/update.hpp"
#include "core/pdb.hpp"
#include "show/show_command.hpp"
#include "support/fake_transport.hpp"
#include "support/https_test_server.hpp"
#include "support/test_support.hpp"
#include "support/test_transport.hpp"
#include "updater/core/palm_preview.hpp"
#include "updater/core/progress_text.hpp"
#include "updater/core/state.hpp"
#include "updater/core/update_run.hpp"

namespace kivanto::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono;

constexpr const char* kLongDirection = "札の辻経由 田町駅東口行き直通便";

class PalmPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_bytes(state_ / "holidays.csv", testing::read_bytes(testing::source_dir("examples/holidays.csv")));
    for (const char* name : {"oedo-roppongi.csv", "shibu11-shibuya.csv", "chiibus-tamachi.csv"}) {
      fs::copy_file(testing::source_dir(std::string("examples/timetables/") + name), state_ / name);
    }
    document_ = default_config_document(state_.path());
    document_["holiday_cache"] = "holidays.csv";
    document_["routes"].push_back(route("都営地下鉄", "大江戸線", "六本木", "都庁前方面", "oedo-roppongi.csv"));
    document_["routes"].push_back(route("東急バス", "渋11", "渋谷駅", "田園調布駅行", "shibu11-shibuya.csv"));
    document_["routes"].push_back(
        route("港区コミュニティバス", "ちぃばす 田町ルート", "田町駅東口", kLongDirection, "chiibus-tamachi.csv"));
    save_config_document(document_, config_path(state_.path()));
    testing::FakeTransport offline;  // the holidays come from the stored copy
    // Generated on Tuesday 2027-01-05 in Tokyo: coverage from the day before.
    const Instant generated = sys_days(2027y / January / 5) + hours(1);
    update_database(config_path(state_.path()), output_path(state_.path()), offline, generated);
  }

  static ConfigDocument route(const char* op, const char* line, const char* station, const char* direction,
                              const char* path) {
    return {{"provider", "csv"},  {"mode", "bus"},          {"operator", op}, {"line", line},
            {"station", station}, {"direction", direction}, {"path", path}};
  }

  // kivanto-show's JSON reading of one day.
  json show_day(const std::string& date) const {
    std::ostringstream out, err;
    EXPECT_EQ(kivanto::show::run_show({output_path(state_.path()).string(), "--date", date, "--json"}, out, err), 0)
        << err.str();
    return json::parse(out.str())["days"][0];
  }

  testing::TempDir state_;
  ConfigDocument document_;
};

TEST_F(PalmPreviewTest, EveryRouteAndDayReadsAsKivantoShowReadsIt) {
  const auto database = read_last_database(state_.path());
  ASSERT_TRUE(database);
  const std::string after_coverage = format_date_value(
      date_value(year_month_day{sys_days(parse_date_value(database->coverage_end, "end")) + days(1)}));
  // Outside the coverage before and after, Saturday, Sunday, a public holiday, a weekday.
  for (const std::string& date : {std::string("2027-01-03"), std::string("2027-01-09"), std::string("2027-01-10"),
                                  std::string("2027-01-11"), std::string("2027-01-12"), std::string("2027-03-31"),
                                  format_date_value(database->coverage_end), after_coverage}) {
    SCOPED_TRACE(date);
    const json day = show_day(date);
    const DateValue value = std::stoll(date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2));
    for (std::size_t i = 0; i < document_["routes"].size(); ++i) {
      SCOPED_TRACE(i);
      const PalmPreview preview = palm_preview(database, document_["routes"][i], static_cast<int>(i) + 1, value);
      const json& shown = day["routes"][i];
      ASSERT_EQ(preview.state, PalmPreview::State::shown);
      EXPECT_EQ(preview.database_route, shown["route"].get<int>());
      EXPECT_EQ(day_category_name(preview.category), day["category"].get<std::string>());
      EXPECT_EQ(preview.departures, shown["departures"].get<std::vector<std::string>>());
      EXPECT_EQ(preview.reason == DayReason::regular || preview.reason == DayReason::special_profile,
                shown["in_service"].get<bool>());
      EXPECT_EQ(day_reason_name(preview.reason), shown["reason"].get<std::string>());
    }
  }
  // After midnight the hours keep counting, as on the handheld.
  const PalmPreview oedo = palm_preview(database, document_["routes"][0], 1, 20270112);
  ASSERT_FALSE(oedo.departures.empty());
  EXPECT_EQ(oedo.departures.back().substr(0, 2), "24");
  EXPECT_EQ(preview_day_heading(oedo), "2027-01-12 (火) 平日");
  EXPECT_EQ(preview_reason_text(oedo), "平日ダイヤ " + std::to_string(oedo.departures.size()) + "本");
  EXPECT_EQ(preview_day_heading(palm_preview(database, document_["routes"][0], 1, 20270111)),
            "2027-01-11 (月) 休日（祝日）");
  EXPECT_EQ(preview_day_heading(palm_preview(database, document_["routes"][0], 1, 20270110)),
            "2027-01-10 (日) 休日（日曜）");
  EXPECT_EQ(preview_reason_text(palm_preview(database, document_["routes"][0], 1, 20270103)),
            "この日はデータベースの収録期間外です（" + format_date_value(database->coverage_start) + "〜" +
                format_date_value(database->coverage_end) + "）");
}

TEST_F(PalmPreviewTest, NamesAreCutAsTheHandheldCutsThemAndRoutesAreFoundByThem) {
  const auto database = read_last_database(state_.path());
  ASSERT_TRUE(database);
  const PalmPreview cut = palm_preview(database, document_["routes"][2], 3, 20270112);
  ASSERT_EQ(cut.state, PalmPreview::State::shown);
  EXPECT_TRUE(cut.names[3].cut);
  EXPECT_EQ(cut.names[3].text, database->routes[2].direction);
  EXPECT_EQ(cut.names[3].text, "札の辻経由 田町駅東口行");  // 23 bytes of CP932
  EXPECT_FALSE(cut.names[0].cut);
  EXPECT_EQ(handheld_name("あいうえおかきくけこさしすせそ").text, "あいうえおかきくけこさ");  // 22 of 30 bytes
  EXPECT_FALSE(handheld_name("").valid);
  EXPECT_FALSE(handheld_name("\xF0\x9F\x9A\x83").valid);  // no CP932 character

  // Moved in the list since the last update: still found, at its place in the database.
  const PalmPreview moved = palm_preview(database, document_["routes"][1], 1, 20270112);
  EXPECT_EQ(moved.state, PalmPreview::State::shown);
  EXPECT_EQ(moved.database_route, 2);
  // Added since: not in the database yet; and without a database at all.
  const ConfigDocument added = route("都営バス", "都01", "六本木駅前", "新橋駅前行", "x.csv");
  const PalmPreview missing = palm_preview(database, added, 4, 20270112);
  EXPECT_EQ(missing.state, PalmPreview::State::not_in_database);
  EXPECT_EQ(preview_reason_text(missing), "この路線はまだデータベースにありません（「今すぐ更新」で書き込まれます）");
  EXPECT_EQ(palm_preview(std::nullopt, added, 4, 20270112).state, PalmPreview::State::no_database);
  // A file that is not a database reads as none.
  testing::write_bytes(output_path(state_.path()), "not a database");
  EXPECT_FALSE(read_last_database(state_.path()));
}

TEST(UpdateProgress, AThreeRouteUpdateReportsEveryStepAndTheRetryItWaitsFor) {
  testing::HttpsTestServer server({"api-public.odpt.org", "www8.cao.go.jp"});
  server.set_route("/chosei/shukujitsu/syukujitsu.csv",
                   {{"body_file", testing::source_dir("examples/holidays.csv").string()}});
  const json timetable = json::array({{{"odpt:calendar", "odpt.Calendar:Weekday"},
                                       {"odpt:stationTimetableObject", {{{"odpt:departureTime", "06:00"}}}}},
                                      {{"odpt:calendar", "odpt.Calendar:SaturdayHoliday"},
                                       {"odpt:stationTimetableObject", {{{"odpt:departureTime", "08:00"}}}}}});
  // The first answer asks the client to come back in two seconds.
  server.set_route("/api/v4/odpt:StationTimetable",
                   json::array({{{"status", 503}, {"headers", {{"Retry-After", "2"}}}}, {{"body", timetable.dump()}}}));

  testing::TempDir state;
  ConfigDocument document = default_config_document(state.path());
  const char* stations[] = {"Roppongi", "Daimon", "Tochomae"};
  const char* names[] = {"六本木", "大門", "都庁前"};
  for (int i = 0; i < 3; ++i) {
    document["routes"].push_back({{"provider", "odpt"},
                                  {"mode", "rail"},
                                  {"operator", "都営地下鉄"},
                                  {"line", "大江戸線"},
                                  {"station", names[i]},
                                  {"direction", "光が丘方面"},
                                  {"station_id", std::string("odpt.Station:Toei.Oedo.") + stations[i]},
                                  {"direction_id", "odpt.RailDirection:Toei.Hikarigaoka"}});
  }
  save_config_document(document, config_path(state.path()));

  std::vector<double> slept;
  UrlTransportConfig config;
  config.sleep = [&slept](double seconds) { slept.push_back(seconds); };
  UrlTransport transport = testing::test_transport(server, config);
  std::vector<std::string> reported;
  std::vector<int> done;  // the routes reported as fetched
  const GenerationProgress progress = [&reported, &done](const GenerationStep& step) {
    if (step.kind == GenerationStep::Kind::route_done) {
      done.push_back(step.route_index);
      return;
    }
    reported.push_back(step.kind == GenerationStep::Kind::retry_wait
                           ? retry_text(step.attempt, step.max_attempts, static_cast<int>(std::ceil(step.wait_seconds)))
                           : progress_text(step));
  };
  UpdateServices services;
  services.transport = &transport;
  services.progress = &progress;
  const UpdateSummary summary = perform_update(state.path(), services);
  EXPECT_EQ(summary.route_count, 3);
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "祝日を取得中...", "フィードを確認中...", "更新中 (1/3) 都営地下鉄 大江戸線 六本木...",
                          "再試行 2/3, あと2秒", "更新中 (2/3) 都営地下鉄 大江戸線 大門...",
                          "更新中 (3/3) 都営地下鉄 大江戸線 都庁前...", "データベースを書き込み中..."}));
  EXPECT_EQ(slept, std::vector<double>{2.0});
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
  // Without anyone to tell, nothing is reported and the build is the same.
  UpdateServices quiet;
  quiet.transport = &transport;
  EXPECT_EQ(perform_update(state.path(), quiet).route_count, 3);
}

}  // namespace
}  // namespace kivanto::updater
