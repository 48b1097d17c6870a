#include "builder/generation.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "builder/update.hpp"
#include "providers/configuration.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "core/text.hpp"
#include "support/fake_transport.hpp"
#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

namespace kivanto {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr const char* kHolidayUrl = "https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv";

// "YYYY-MM-DDTHH:MM:SSZ" as an instant.
Instant at(const std::string& iso) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(iso.c_str(), "%d-%u-%uT%u:%u:%uZ", &y, &mo, &d, &h, &mi, &s) != 6) {
    throw std::runtime_error("bad instant " + iso);
  }
  const sys_days date{year_month_day{year(y), month(mo), day(d)}};
  return time_point_cast<microseconds>(date + hours(h) + minutes(mi) + seconds(s));
}

std::string csv_timetable(const std::string& records) {
  return "\xEF\xBB\xBF"
         "calendar,departure\n" +
         records;
}

// A folder with a configuration of CSV routes, the published holiday file served by a fake
// transport, and helpers to build and to read the result back.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // The published file extended by computed later years, so runs in 2027 find 2028 too.
    holiday_file = testing::read_bytes(testing::source_dir("examples/holidays.csv"));
    transport.serve(kHolidayUrl, holiday_file);
    testing::write_bytes(dir / "a.csv", csv_timetable("weekday,5:07\nweekday,24:10\nweekend_holiday,06:00\n"));
    testing::write_bytes(dir / "b.csv", csv_timetable("saturday,7:30\n"));
  }

  static Json route(const std::string& path, const std::string& license_class = "open") {
    return Json{{"provider", "csv"},
                {"mode", "rail"},
                {"operator", "都営地下鉄"},
                {"line", "大江戸線"},
                {"station", "六本木"},
                {"direction", "都庁前方面"},
                {"path", path},
                {"license_class", license_class}};
  }

  fs::path write_config(const Json& routes, bool challenge_opt_in = false) {
    Json document{{"routes", routes}, {"challenge_opt_in", challenge_opt_in}};
    const fs::path path = dir / "kivanto.json";
    testing::write_bytes(path, document.dump());
    return path;
  }

  DatabaseData generate(const Json& routes, Instant instant, std::vector<std::string>* warnings = nullptr,
                        bool challenge_opt_in = false) {
    const Config config = load_config(write_config(routes, challenge_opt_in));
    return parse_pdb(generate_database(config, transport, instant, Environment{}, warnings));
  }

  std::string failure_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const KivantoUpdateError& error) {
      return error.what();
    }
    return "(no error)";
  }

  testing::TempDir dir;
  testing::FakeTransport transport;
  std::string holiday_file;
};

TEST_F(Pipeline, BuildsCsvRoutesWithTheWindowFromYesterdayToTheEndOfNextYear) {
  const DatabaseData database = generate(Json::array({route("a.csv"), route("b.csv")}), at("2026-05-01T03:00:00Z"));
  EXPECT_EQ(database.coverage_start, 20260430);
  EXPECT_EQ(database.coverage_end, 20271231);
  EXPECT_EQ(database.provider_mask, PROVIDER_CSV);
  EXPECT_EQ(database.generated_seconds, std::int64_t{2082844800} + 1777604400);
  ASSERT_EQ(database.routes.size(), 2u);
  EXPECT_EQ(database.routes[0].weekday, (DepartureList{307, 1450}));
  EXPECT_EQ(database.routes[0].saturday, (DepartureList{360}));
  EXPECT_EQ(database.routes[0].holiday, (DepartureList{360}));
  EXPECT_EQ(database.routes[0].mode, MODE_CSV);
  EXPECT_EQ(database.routes[0].policy_flags, POLICY_PERSONAL_ONLY);
  EXPECT_EQ(database.routes[0].source, "CSV");
  EXPECT_EQ(database.routes[1].saturday, (DepartureList{450}));
  // Holidays before the window are dropped; 2026-05-03..06 and everything through 2027 stay.
  ASSERT_FALSE(database.holidays.empty());
  EXPECT_EQ(database.holidays.front(), 20260503);
  EXPECT_EQ(database.holidays.back(), 20271123);
  EXPECT_EQ(transport.requests, std::vector<std::string>{kHolidayUrl});
}

TEST_F(Pipeline, NoRoutesFailsBeforeAnyNetworkAccess) {
  EXPECT_EQ(failure_of([&] { generate(Json::array(), at("2026-05-01T03:00:00Z")); }), "configure at least one route");
  EXPECT_TRUE(transport.requests.empty());
}

TEST_F(Pipeline, ChallengeDataBuildsThroughTheLastTokyoDayOnly) {
  const Json routes = Json::array({route("a.csv", "challenge")});
  const DatabaseData last_day = generate(routes, at("2027-03-14T14:59:59Z"), nullptr, true);
  EXPECT_EQ(last_day.routes[0].policy_flags, POLICY_PERSONAL_ONLY | POLICY_CHALLENGE);
  EXPECT_EQ(failure_of([&] { generate(routes, at("2027-03-14T15:00:00Z"), nullptr, true); }),
            "ODPT Challenge 2026 license expired on 2027-03-14");
}

TEST_F(Pipeline, UnreachableHolidaysFallBackOnTheStoredCopy) {
  transport = testing::FakeTransport();
  transport.fail(kHolidayUrl, "cannot fetch x (name resolution failed)");
  fs::create_directories(dir / ".tmp");
  testing::write_bytes(dir / ".tmp/holidays.csv", holiday_file);
  const DatabaseData database = generate(Json::array({route("a.csv")}), at("2026-05-01T03:00:00Z"));
  EXPECT_EQ(database.holidays.front(), 20260503);
}

TEST_F(Pipeline, OdptRoutesBuildThroughTheApiWithTheConfiguredTimeout) {
  Json odpt = route("a.csv");
  odpt.erase("path");
  odpt["provider"] = "odpt";
  odpt["station_id"] = "odpt.Station:X";
  odpt["direction_id"] = "odpt.RailDirection:Y";
  odpt["source"] = "ODPT";
  const std::string address =
      "https://api-public.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AX&"
      "odpt%3ArailDirection=odpt.RailDirection%3AY";
  transport.serve(address, R"([{"odpt:calendar": "odpt.Calendar:Weekday",
      "odpt:stationTimetableObject": [{"odpt:departureTime": "05:10"}, {"odpt:departureTime": "00:08"}]}])");
  const DatabaseData database = generate(Json::array({route("a.csv"), odpt}), at("2026-05-01T03:00:00Z"));
  EXPECT_EQ(database.provider_mask, PROVIDER_CSV | PROVIDER_ODPT);
  ASSERT_EQ(database.routes.size(), 2u);
  EXPECT_EQ(database.routes[1].weekday, (DepartureList{8, 310}));
  EXPECT_EQ(database.routes[1].mode, MODE_RAIL);
  EXPECT_EQ(transport.requests.back(), address);
  EXPECT_EQ(transport.timeouts.back(), 20);
}

TEST_F(Pipeline, GtfsRoutesBuildFromALocalFeedAndBoundTheDatabaseByItsCalendar) {
  testing::write_bytes(dir / "chiibus.zip",
                       testing::zip_folder(testing::shared_data("gtfs/tokyo-minato-chiibus-2026")));
  Json gtfs = route("a.csv");
  gtfs.erase("path");
  gtfs["provider"] = "gtfs";
  gtfs["mode"] = "bus";
  gtfs["path"] = "chiibus.zip";
  gtfs["line_id"] = "00002";
  gtfs["station_id"] = "2785_01";
  const Json routes = Json::array({route("a.csv"), gtfs});
  const DatabaseData database = generate(routes, at("2026-12-15T03:00:00Z"));
  EXPECT_EQ(database.provider_mask, PROVIDER_CSV | PROVIDER_GTFS);
  EXPECT_EQ(database.coverage_start, 20261214);
  EXPECT_EQ(database.coverage_end, 20261231);  // the feed's calendar ends with 2026
  ASSERT_EQ(database.routes.size(), 2u);
  EXPECT_EQ(database.routes[1].source, "GTFS");
  EXPECT_FALSE(database.routes[1].weekday.empty());
  // Once the feed has run out, no database can be built from it.
  EXPECT_NE(failure_of([&] { generate(routes, at("2027-01-05T03:00:00Z")); }), "(no error)");
}

// A transport that raises one given failure for one address, as an adapter below a source might.
class RaisingTransport : public HttpTransport {
 public:
  RaisingTransport(HttpTransport& next, std::string url, std::function<void()> raise)
      : next_(next), url_(std::move(url)), raise_(std::move(raise)) {}
  using HttpTransport::get_bytes;
  std::string get_bytes(const HttpRequest& request) override {
    if (request.url == url_) raise_();
    return next_.get_bytes(request);
  }

 private:
  HttpTransport& next_;
  std::string url_;
  std::function<void()> raise_;
};

// Every provider's route failing at the first, a middle and the last of 15 positions: the source's
// message unchanged behind the route's number and texts, its kind kept, its number on the error.
TEST_F(Pipeline, AFailingRouteOfEveryProviderNamesItselfWhereverItStands) {
  const auto entry = [](Json fields) {
    Json value{{"operator", "事業者"}, {"line", "線"}, {"station", "駅"}, {"direction", "方面"}, {"mode", "rail"}};
    value.update(fields);
    return value;
  };
  const std::string odpt_url =
      "https://api-public.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AX&"
      "odpt%3ArailDirection=odpt.RailDirection%3AY";
  const std::string jreast_url = "https://timetables.jreast.co.jp/timetable/list0866.html";
  const std::string gtfs_url = "https://cdn.kivanto.test/feed.zip";
  const std::string metro_url = "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf";
  testing::write_bytes(dir / "no-bom.csv", "calendar,departure\nweekday,5:07\n");
  transport.fail(odpt_url, "HTTP 404 for " + odpt_url);
  transport.fail(jreast_url, "HTTP 503 for " + jreast_url);
  transport.fail(gtfs_url, "cannot fetch " + gtfs_url + " (timed out)");
  transport.fail(metro_url, "HTTP 404 for " + metro_url);
  enum Kind { validation, provider, base };
  struct Case {
    const char* name;
    Json route;
    std::string message;  // the source's own
    Kind kind;
    std::function<void()> raise = nullptr;  // raised instead of the transport's answer
    std::string raised_at = "";
  };
  const std::vector<Case> cases{
      {"csv file missing", entry({{"provider", "csv"}, {"path", "missing.csv"}}),
       "cannot read CSV " + (dir / "missing.csv").string() + ": No such file or directory", validation},
      {"csv content", entry({{"provider", "csv"}, {"path", "no-bom.csv"}}),
       "CSV must be UTF-8 with BOM: " + (dir / "no-bom.csv").string(), validation},
      {"odpt",
       entry({{"provider", "odpt"}, {"station_id", "odpt.Station:X"}, {"direction_id", "odpt.RailDirection:Y"}}),
       "HTTP 404 for " + odpt_url, provider},
      {"gtfs",
       entry({{"provider", "gtfs"}, {"mode", "bus"}, {"feed_url", gtfs_url}, {"line_id", "1"}, {"station_id", "2"}}),
       "cannot fetch " + gtfs_url + " (timed out)", provider},
      {"jreast",
       entry({{"provider", "jreast"},
              {"station_page_url", jreast_url},
              {"station", "東京駅"},
              {"license_class", "local"},
              {"publication_policy", "personal_only"}}),
       "HTTP 503 for " + jreast_url, provider},
      {"tokyometro",
       entry({{"provider", "tokyometro"},
              {"operator", "東京メトロ"},
              {"feed_url", metro_url},
              {"station_id", "G01"},
              {"direction_id", "A"},
              {"publication_policy", "personal_only"},
              {"license_class", "local"}}),
       "Tokyo Metro timetable could not be used: HTTP 404 for " + metro_url, provider},
      // An adapter failure its source wraps in its own words, and ones that escape unwrapped.
      {"jreast adapter",
       entry({{"provider", "jreast"},
              {"station_page_url", jreast_url},
              {"station", "東京駅"},
              {"license_class", "local"},
              {"publication_policy", "personal_only"}}),
       "JR East timetable could not be used: station page is unreadable", provider,
       [] { throw JrEastError("station page is unreadable"); }, jreast_url},
      {"Tokyo Metro adapter under another source",
       entry({{"provider", "odpt"}, {"station_id", "odpt.Station:X"}, {"direction_id", "odpt.RailDirection:Y"}}),
       "PDF is damaged", provider, [] { throw TokyoMetroError("PDF is damaged"); }, odpt_url},
      {"catalogue adapter under another source",
       entry({{"provider", "odpt"}, {"station_id", "odpt.Station:X"}, {"direction_id", "odpt.RailDirection:Y"}}),
       "dataset page changed", provider, [] { throw CatalogError("dataset page changed"); }, odpt_url},
      {"file",
       entry({{"provider", "gtfs"}, {"mode", "bus"}, {"feed_url", gtfs_url}, {"line_id", "1"}, {"station_id", "2"}}),
       "No space left on device: '/tmp/feed.zip'", base, [] { throw OsError(ENOSPC, "/tmp/feed.zip"); }, gtfs_url},
  };
  for (const Case& c : cases) {
    for (const int position : {1, 8, 15}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(position));
      Json routes = Json::array();
      for (int number = 1; number <= 15; ++number) routes.push_back(number == position ? c.route : route("a.csv"));
      const Config config = load_config(write_config(routes));
      RaisingTransport http(transport, c.raised_at, c.raise);
      const std::string expected = "route " + std::to_string(position) + " (" + c.route.value("operator", "") +
                                   " / 線 / " + c.route.value("station", "") + " / 方面): " + c.message;
      try {
        generate_database(config, http, at("2026-05-01T03:00:00Z"), Environment{});
        ADD_FAILURE() << "built";
      } catch (const KivantoUpdateError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
        EXPECT_EQ(error.route_number(), position);
        EXPECT_EQ(dynamic_cast<const ValidationError*>(&error) != nullptr, c.kind == validation);
        EXPECT_EQ(dynamic_cast<const ProviderError*>(&error) != nullptr, c.kind == provider);
      }
    }
  }
}

TEST_F(Pipeline, FailuresOfTheWholeBuildNameNoRoute) {
  transport = testing::FakeTransport();
  transport.fail(kHolidayUrl, "HTTP 404 for " + std::string(kHolidayUrl));
  try {
    generate(Json::array({route("a.csv")}), at("2026-05-01T03:00:00Z"));
    FAIL();
  } catch (const ProviderError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("holiday refresh failed (HTTP 404 for ")) << error.what();
    EXPECT_EQ(error.route_number(), 0);
  }
}

TEST_F(Pipeline, RoutesOfOneFeedShareOneDownloadAndEachKeepsItsOwnTimetable) {
  const std::string feed_url = "https://api.gtfs-data.jp/v2/organizations/minato/feeds/chiibus/files/feed.zip?uid=1";
  transport.serve(feed_url, testing::zip_folder(testing::shared_data("gtfs/tokyo-minato-chiibus-2026")));
  const auto bus = [&](const std::string& stop) {
    Json gtfs = route("a.csv");
    gtfs.erase("path");
    gtfs["provider"] = "gtfs";
    gtfs["mode"] = "bus";
    gtfs["feed_url"] = feed_url;
    gtfs["line_id"] = "00002";
    gtfs["station_id"] = stop;
    gtfs["station"] = stop;
    return gtfs;
  };
  const Instant instant = at("2026-12-15T03:00:00Z");
  const DatabaseData shared = generate(Json::array({bus("2783_01"), route("a.csv"), bus("2785_01")}), instant);
  EXPECT_EQ(transport.requests, (std::vector<std::string>{kHolidayUrl, feed_url}));
  ASSERT_EQ(shared.routes.size(), 3u);
  EXPECT_NE(shared.routes[0].weekday, shared.routes[2].weekday);

  // Each route comes out as it does when it is the only one of its feed.
  for (const auto& [position, stop] : {std::pair{0, "2783_01"}, std::pair{2, "2785_01"}}) {
    const RouteData& together = shared.routes[static_cast<std::size_t>(position)];
    const RouteData alone = generate(Json::array({bus(stop)}), instant).routes.at(0);
    EXPECT_EQ(together.station, stop);
    EXPECT_EQ(together.weekday, alone.weekday) << stop;
    EXPECT_EQ(together.saturday, alone.saturday) << stop;
    EXPECT_EQ(together.holiday, alone.holiday) << stop;
    EXPECT_EQ(together.exceptions, alone.exceptions) << stop;
    EXPECT_EQ(together.special_profiles, alone.special_profiles) << stop;
  }

  // A route of that feed whose stop is missing still fails by itself, after the one download.
  transport.requests.clear();
  EXPECT_NE(failure_of([&] {
              generate(Json::array({bus("2783_01"), bus("nowhere")}), instant);
            }).find("GTFS stop_id was not found: nowhere"),
            std::string::npos);
  EXPECT_EQ(transport.requests, (std::vector<std::string>{kHolidayUrl, feed_url}));
}

TEST(ValidityWindow, NarrowsByEveryBoundedRouteAndTrimsExceptionsAndHolidays) {
  RouteData open_route;
  RouteData jr_like;
  jr_like.validity_start = 20260430;
  jr_like.validity_end = 20260601;
  RouteData ends_later;
  ends_later.validity_end = 20261231;
  const auto window = generation::detail::validity_window({open_route, jr_like, ends_later}, 20260101, 20271231);
  EXPECT_EQ(window.start, 20260430);
  EXPECT_EQ(window.end, 20260601);

  DatabaseData database;
  database.holidays = {20260429, 20260503, 20260601, 20260720};
  RouteData with_exceptions;
  with_exceptions.exceptions = {{20260429, 0}, {20260430, 0}, {20260601, 0}, {20260602, 0}};
  database.routes = {with_exceptions};
  generation::detail::trim_to_window(database, window);
  EXPECT_EQ(database.holidays, (std::vector<DateValue>{20260503, 20260601}));
  EXPECT_EQ(database.routes[0].exceptions, (std::vector<ExceptionEntry>{{20260430, 0}, {20260601, 0}}));

  RouteData ended_yesterday;
  ended_yesterday.validity_end = 20260430;
  const auto empty = generation::detail::validity_window({ended_yesterday}, 20260501, 20271231);
  EXPECT_GT(empty.start, empty.end);
}

// Whole updates: the file on disk is replaced only by a complete, valid database.
class Update : public Pipeline {
 protected:
  UpdateResult update(const fs::path& config, Instant instant) {
    const Environment environment;
    return update_database(config, output, transport, instant, &environment);
  }

  void write_previous(bool with_challenge) {
    const Config config =
        load_config(write_config(Json::array({route("a.csv", with_challenge ? "challenge" : "open")}), true));
    fs::create_directories(output.parent_path());
    testing::write_bytes(output, generate_database(config, transport, at("2027-03-01T00:00:00Z"), Environment{}));
    ASSERT_EQ(pdb_contains_challenge(output), with_challenge);
  }

  fs::path output = dir / "dist/KivantoData.pdb";
};

TEST_F(Update, WritesTheDatabaseCreatingItsFolderAndReportsCounts) {
  const UpdateResult result =
      update(write_config(Json::array({route("a.csv"), route("a.csv")})), at("2026-05-01T03:00:00Z"));
  EXPECT_EQ(result.output, output);
  EXPECT_EQ(result.route_count, 2);
  EXPECT_EQ(result.provider_mask, PROVIDER_CSV);
  EXPECT_EQ(result.holiday_count, static_cast<int>(parse_pdb(testing::read_bytes(output)).holidays.size()));
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_FALSE(testing::palm_pdb_report(output).empty());
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(output.parent_path()), fs::directory_iterator()),
            std::vector<fs::path>{output});
}

TEST_F(Update, AFailedBuildLeavesThePreviousDatabaseUntouched) {
  write_previous(false);
  const std::string before = testing::read_bytes(output);
  testing::write_bytes(dir / "a.csv", "no byte-order mark\n");
  EXPECT_EQ(
      failure_of([&] { update(write_config(Json::array({route("a.csv")})), at("2026-05-01T03:00:00Z")); }),
      "route 1 (都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面): CSV must be UTF-8 with BOM: " + (dir / "a.csv").string());
  EXPECT_EQ(testing::read_bytes(output), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Update, ExpiredChallengeOutputIsRemovedEvenWhenTheConfigurationNoLongerNamesIt) {
  write_previous(true);
  const fs::path open_config = write_config(Json::array({route("a.csv")}));
  EXPECT_EQ(failure_of([&] { update(open_config, at("2027-03-14T15:00:00Z")); }),
            "ODPT Challenge 2026 license expired on 2027-03-14");
  EXPECT_FALSE(fs::exists(output));
  // With the expired file gone, the next run builds from open data.
  EXPECT_EQ(update(open_config, at("2027-03-14T15:00:00Z")).route_count, 1);
}

TEST_F(Update, PastTheLicenseOpenOutputStaysUnlessTheConfigurationStillNamesChallengeData) {
  write_previous(false);
  const std::string before = testing::read_bytes(output);
  const fs::path missing_config = dir / "missing.json";
  EXPECT_EQ(failure_of([&] { update(missing_config, at("2027-04-01T00:00:00Z")); }),
            "cannot read " + missing_config.string() + ": No such file or directory");
  EXPECT_EQ(testing::read_bytes(output), before);

  const fs::path challenge_config = write_config(Json::array({route("a.csv", "challenge")}), true);
  EXPECT_EQ(failure_of([&] { update(challenge_config, at("2027-04-01T00:00:00Z")); }),
            "ODPT Challenge 2026 license expired on 2027-03-14");
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(Update, AnUnwritableDestinationFailsWithTheSystemDescription) {
  testing::write_bytes(dir / "blocker", "x");
  const Environment environment;
  const fs::path blocked = dir / "blocker/KivantoData.pdb";
  EXPECT_EQ(failure_of([&] {
              update_database(write_config(Json::array({route("a.csv")})), blocked, transport,
                              at("2026-05-01T03:00:00Z"), &environment);
            }),
            "cannot write " + blocked.string() + ": Not a directory");
}

}  // namespace
}  // namespace kivanto
