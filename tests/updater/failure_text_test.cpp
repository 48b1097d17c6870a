// The setup window's words for failures, progress and state, without Qt: the lead sentence of a
// failing route of every provider and of whole-build failures, readable addresses that never show
// a token, the status line's step texts and the last update read from the log.

#include <gtest/gtest.h>

#include "updater/core/failure_text.hpp"
#include "updater/core/feed_validity.hpp"
#include "updater/core/progress_text.hpp"
#include "updater/core/update_status.hpp"

namespace kivanto::updater {
namespace {

ConfigDocument five_routes() {
  ConfigDocument document = ConfigDocument::object();
  document["routes"] = ConfigDocument::array();
  const char* names[][4] = {{"都営地下鉄", "大江戸線", "六本木", "都庁前方面"},
                            {"京王電鉄バス", "宿51", "新宿駅西口", "若林営業所行"},
                            {"東京メトロ", "銀座線", "銀座", "浅草方面"},
                            {"JR東日本", "中央線快速", "新宿駅", "東京方面"},
                            {"東急電鉄", "東横線", "渋谷", "横浜方面"}};
  for (const auto& route : names) {
    document["routes"].push_back(
        {{"operator", route[0]}, {"line", route[1]}, {"station", route[2]}, {"direction", route[3]}});
  }
  return document;
}

TEST(FailureText, AFailingRouteOfEachProviderIsNamedByItsRowAndTheSourceMessageIsTheDetail) {
  const ConfigDocument document = five_routes();
  struct Case {
    const char* provider;
    int route;
    std::string message;
    std::string lead;
    std::string detail;
  };
  const Case cases[] = {
      {"odpt", 1,
       "HTTP 503 for https://api-public.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AToei.Oedo."
       "Roppongi",
       "#1 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面 の時刻表を取得できませんでした",
       "HTTP 503 for "
       "https://api-public.odpt.org/api/v4/odpt:StationTimetable?odpt:station=odpt.Station:Toei.Oedo.Roppongi"},
      {"gtfs", 2, "cannot fetch https://api.gtfs-data.jp/v2/organizations/keio/feeds/x/files/feed.zip (timed out)",
       "#2 京王電鉄バス / 宿51 / 新宿駅西口 / 若林営業所行 の時刻表を取得できませんでした",
       "cannot fetch https://api.gtfs-data.jp/v2/organizations/keio/feeds/x/files/feed.zip (timed out)"},
      // As the builder words it: the route before the source's message, which alone is the detail.
      {"tokyometro", 3,
       "route 3 (東京メトロ / 銀座線 / 銀座 / 浅草方面): HTTP 404 for https://www.tokyometro.jp/station/timetable/pdf/"
       "202503/G09.pdf",
       "#3 東京メトロ / 銀座線 / 銀座 / 浅草方面 の時刻表を取得できませんでした",
       "HTTP 404 for https://www.tokyometro.jp/station/timetable/pdf/202503/G09.pdf"},
      {"jreast", 4,
       "route 4 (JR東日本 / 中央線快速 / 新宿駅 / 高尾方面): JR East station page no longer lists 中央線快速",
       "#4 JR東日本 / 中央線快速 / 新宿駅 / 東京方面 の時刻表を取得できませんでした",
       "JR East station page no longer lists 中央線快速"},
      {"csv", 5, "cannot read /home/u/route5.csv: No such file or directory",
       "#5 東急電鉄 / 東横線 / 渋谷 / 横浜方面 の時刻表を取得できませんでした",
       "cannot read /home/u/route5.csv: No such file or directory"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.provider);
    const FailureText text = update_failure_text(item.message, item.route, document);
    EXPECT_EQ(text.lead, item.lead);
    EXPECT_EQ(text.detail, item.detail);
    EXPECT_EQ(text.route_number, item.route);
  }
  // A route the list no longer has (deleted while the run went on) is named by its number.
  EXPECT_EQ(update_failure_text("HTTP 404 for https://x.example/a", 9, document).lead,
            "#9 の時刻表を取得できませんでした");
}

TEST(FailureText, WholeBuildFailuresHaveTheirOwnLeadAndConfigurationFaultsNameTheirRoute) {
  const ConfigDocument document = five_routes();
  struct Case {
    std::string message;
    std::string lead;
    int route;
  };
  const Case cases[] = {
      {"holiday refresh failed (cannot fetch https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv (timed out)); no "
       "valid cache (No such file or directory: 'holidays.csv')",
       "祝日データを取得できませんでした", 0},
      {"holiday CSV header is unexpected", "祝日データを取得できませんでした", 0},
      {"cannot write /state/KivantoData.pdb: No space left on device", "データベースを書き込めませんでした", 0},
      {"別のKivanto更新が実行中です", "別のKivanto更新が実行中です", 0},
      {"更新lockを作成できません", "更新を開始できませんでした", 0},
      {"ODPT Challenge 2026 license expired on 2027-03-14", "ODPT Challenge 2026のデータは利用期限を過ぎました", 0},
      {"configured timetable validity does not include the current Tokyo date", "今日の日付を含む時刻表がありません",
       0},
      {"routes[0].path is required", "#1 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面 の設定に誤りがあります", 1},
      {"routes[2] JR East timetable routes must be personal_only",
       "#3 東京メトロ / 銀座線 / 銀座 / 浅草方面 の設定に誤りがあります", 3},
      {"something nobody foresaw", "時刻表を更新できませんでした", 0},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.message);
    const FailureText text = update_failure_text(item.message, 0, document);
    EXPECT_EQ(text.lead, item.lead);
    EXPECT_EQ(text.route_number, item.route);
    // The builder's words stay available, unless the lead is those very words.
    EXPECT_EQ(text.detail, text.lead == item.message ? "" : item.message);
  }
  EXPECT_EQ(configuration_route_number("routes[14].mode must be rail or bus"), 15);
  for (const char* other :
       {"routes must be an array", "routes[x]", "routes[3", "route[0] has an invalid exception map"}) {
    EXPECT_EQ(configuration_route_number(other), 0) << other;
  }
}

TEST(FailureText, SaveFailuresDropTheStateFilesPrefixAndNameTheRoute) {
  const ConfigDocument document = five_routes();
  FailureText text = save_failure_text("設定を保存できません: routes[1] is personal_only in a public build", document);
  EXPECT_EQ(text.lead, "#2 京王電鉄バス / 宿51 / 新宿駅西口 / 若林営業所行 を保存できませんでした");
  EXPECT_EQ(text.detail, "routes[1] is personal_only in a public build");
  EXPECT_EQ(text.route_number, 2);
  text = save_failure_text("設定を保存できません: Permission denied: '/state/kivanto.json'", document);
  EXPECT_EQ(text.lead, "設定を保存できませんでした");
  EXPECT_EQ(text.route_number, 0);
}

TEST(FailureText, AddressesReadDecodedAndNeverWithAToken) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      // Japanese query words, as the catalogue search sends them.
      {"HTTP 500 for https://ckan.odpt.org/dataset?q=%E9%83%BD%E5%96%B6&page=2",
       "HTTP 500 for https://ckan.odpt.org/dataset?q=都営&page=2"},
      // A token that escaped redaction is hidden; a redacted one stays as it is.
      {"HTTP 403 for "
       "https://api.odpt.org/api/v4/odpt:Station?acl:consumerKey=s3cr3t&odpt:operator=odpt.Operator%3AToei",
       "HTTP 403 for "
       "https://api.odpt.org/api/v4/odpt:Station?acl:consumerKey=REDACTED&odpt:operator=odpt.Operator:Toei"},
      {"HTTP 403 for https://api.odpt.org/api/v4/odpt:Station?acl%3AconsumerKey=s3cr3t",
       "HTTP 403 for https://api.odpt.org/api/v4/odpt:Station?acl:consumerKey=REDACTED"},
      // Escaped, and beside escapes that do not decode: hidden all the same.
      {"HTTP 403 for https://api.odpt.org/x?acl%3AconsumerKey%3Ds3cr3t&v=%FF",
       "HTTP 403 for https://api.odpt.org/x?acl:consumerKey=REDACTED&v=%FF"},
      // Escapes that do not make text stay escaped; the path is left alone.
      {"HTTP 404 for https://x.example/a%20b?v=%FF%FE", "HTTP 404 for https://x.example/a%20b?v=%FF%FE"},
      {"HTTP 404 for https://x.example/?v=%0Aline", "HTTP 404 for https://x.example/?v=%0Aline"},
      // A parenthesis closing the sentence is not part of the address.
      {"holiday refresh failed (cannot fetch https://x.example/h.csv?y=%32%30 (timed out)); no valid cache (x)",
       "holiday refresh failed (cannot fetch https://x.example/h.csv?y=20 (timed out)); no valid cache (x)"},
      {"(HTTP 404 for https://x.example/?q=%41)", "(HTTP 404 for https://x.example/?q=A)"},
      {"no address here", "no address here"},
      {"truncated https://x.example/?q=%4", "truncated https://x.example/?q=%4"},
  };
  for (const Case& item : cases) EXPECT_EQ(readable_addresses(item.message), item.shown) << item.message;
}

TEST(ProgressText, EveryStepHasItsStatusLine) {
  GenerationStep route = step_of(GenerationStep::Kind::route);
  route.route_index = 3;
  route.route_count = 15;
  route.operator_name = "東京メトロ";
  route.line = "銀座線";
  route.station = "銀座";
  route.direction = "浅草方面";
  EXPECT_EQ(progress_text(route), "更新中 (3/15) 東京メトロ 銀座線 銀座...");
  EXPECT_EQ(progress_text(step_of(GenerationStep::Kind::holidays)), "祝日を取得中...");
  EXPECT_EQ(progress_text(step_of(GenerationStep::Kind::writing)), "データベースを書き込み中...");
  EXPECT_EQ(progress_text(step_of(GenerationStep::Kind::retry_wait)), "");
  EXPECT_EQ(retry_text(2, 3, 4), "再試行 2/3, あと4秒");
  EXPECT_EQ(retry_text(3, 3, 0), "再試行 3/3");
}

TEST(FeedValidity, EndedEndingAndOpenFeedsAndRoutes) {
  using namespace std::chrono;
  const year_month_day today = 2027y / January / 2;
  EXPECT_EQ(feed_end(std::nullopt, today), FeedEnd::open);
  EXPECT_EQ(feed_end(2027y / January / 1, today), FeedEnd::ended);
  EXPECT_EQ(feed_end(2027y / January / 2, today), FeedEnd::ending_soon);
  EXPECT_EQ(feed_end(2027y / January / 16, today), FeedEnd::ending_soon);
  EXPECT_EQ(feed_end(2027y / January / 17, today), FeedEnd::open);
  EXPECT_EQ(feed_ended_message(2027y / January / 1), "このfeedは2027-01-01で終了しています");
  EXPECT_TRUE(validity_ends_soon(20270110, today));
  EXPECT_FALSE(validity_ends_soon(20270201, today));
  EXPECT_FALSE(validity_ends_soon(0, today));
  EXPECT_FALSE(validity_ends_soon(20271340, today));  // not a date: nothing to warn of
  EXPECT_EQ(route_validity_note(2, 20270110), "#2 の時刻表は2027-01-10まで");
}

TEST(UpdateStatus, TheLastRunOfTheLogIsShownWithItsTimeAndOutcome) {
  EXPECT_EQ(last_update_text(""), "前回の更新: なし");
  EXPECT_EQ(last_update_text("2027-01-02T03:00:05+09:00 warning: x\n"), "前回の更新: なし");
  const std::string log =
      "2027-01-01T03:00:05+09:00 update failed: HTTP 404 for https://x\n"
      "2027-01-02T03:00:07+09:00 updated routes=3 queued=1 failed=0 warnings=1\n"
      "2027-01-02T03:00:07+09:00 warning: something\n";
  EXPECT_EQ(last_update_text(log), "前回の更新: 2027-01-02 03:00 成功（3路線）");
  EXPECT_EQ(last_update_text(log + "2027-01-03T03:00:01+09:00 scheduled failure: 別のKivanto更新が実行中です"),
            "前回の更新: 2027-01-03 03:00 失敗");
  EXPECT_EQ(last_update_text("2027-01-02T03:00:07+09:00 updated routes=2 queued=0 failed=2 warnings=0\r\n"
                             "2027-01-02T03:00:07+09:00 queue failed: A: x\r\n"),
            "前回の更新: 2027-01-02 03:00 成功（2路線、キュー失敗2件）");
}

}  // namespace
}  // namespace kivanto::updater
