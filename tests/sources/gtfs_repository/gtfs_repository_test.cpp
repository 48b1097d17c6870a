// The repository listing: every record validated before anything is chosen, the licence rule, the
// choice of one resource per feed, and the refresh of saved routes.
#include <gtest/gtest.h>

#include <functional>

#include "core/errors.hpp"
#include "core/iso8601.hpp"
#include "sources/gtfs_repository/gtfs_repository.hpp"
#include "support/fake_transport.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using std::chrono::year_month_day;
using namespace std::chrono_literals;
using testing::failure_of;

constexpr year_month_day DAY{std::chrono::year(2025), std::chrono::May, std::chrono::day(10)};
const std::string LISTING = "https://api.gtfs-data.jp/v2/files?pref=13&target_date=2025-05-10";

Json record(const std::string& org = "toei", const std::string& feed = "bus",
            const std::string& uid = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0") {
  return Json{{"organization_id", org},
              {"organization_name", "Org " + org},
              {"feed_id", feed},
              {"feed_name", "Feed " + feed},
              {"feed_pref_id", 13},
              {"file_from_date", "2025-04-01"},
              {"file_to_date", "2026-03-31"},
              {"file_uid", uid},
              {"feed_license_id", "CC BY 4.0"},
              {"feed_license_url", "https://creativecommons.org/licenses/by/4.0/"},
              {"file_url",
               "https://api.gtfs-data.jp/v2/organizations/" + org + "/feeds/" + feed + "/files/feed.zip?uid=" + uid},
              {"file_last_updated_at", "2025-03-20T10:00:00+09:00"}};
}

Json answer(Json body) { return Json{{"code", 200}, {"message", "ok"}, {"body", std::move(body)}}; }

std::vector<GtfsRepositoryFeed> select(const Json& response) {
  return repository::detail::select_repository_feeds(response, DAY, 13);
}

TEST(GtfsRepository, ListingAddressIsFormEncodedInOrder) {
  EXPECT_EQ(repository::detail::listing_url(13, DAY), LISTING);
}

TEST(GtfsRepository, SelectsAnOpenTokyoResourceValidOnTheDay) {
  const auto feeds = select(answer(Json::array({record()})));
  ASSERT_EQ(feeds.size(), 1U);
  EXPECT_EQ(feeds[0].organization_id, "toei");
  EXPECT_EQ(feeds[0].license_id, "CC BY 4.0");
  EXPECT_EQ(feeds[0].license_url, "https://creativecommons.org/licenses/by/4.0");
  EXPECT_EQ(feeds[0].file_uid, "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  EXPECT_EQ(feeds[0].download_url, record()["file_url"].get<std::string>());
  EXPECT_EQ(feeds[0].valid_from, (year_month_day{std::chrono::year(2025), std::chrono::April, std::chrono::day(1)}));
  EXPECT_EQ(feeds[0].last_updated_at, "2025-03-20T10:00:00+09:00");
}

// Every malformed record refuses the whole answer, whichever record and whatever its prefecture.
TEST(GtfsRepository, EveryValidationFailureRefusesTheWholeListing) {
  struct Case {
    std::function<void(Json&)> change;
    std::string message;
    bool validation = false;  // ValidationError rather than ProviderError
  };
  const std::string at = "GTFS repository body[1]";
  const std::vector<Case> cases = {
      {[](Json& r) { r = Json::array(); }, at + " must be an object", true},
      {[](Json& r) { r["organization_id"] = "../x"; }, at + ".organization_id is not a safe repository identifier"},
      {[](Json& r) { r.erase("feed_id"); }, at + ".feed_id must be text", true},
      {[](Json& r) { r["organization_name"] = " "; }, at + ".organization_name is empty or contains NUL", true},
      {[](Json& r) { r["feed_name"] = 5; }, at + ".feed_name must be text", true},
      {[](Json& r) { r["feed_pref_id"] = "13"; }, at + ".feed_pref_id must be an integer"},
      {[](Json& r) { r["feed_pref_id"] = 13.0; }, at + ".feed_pref_id must be an integer"},
      {[](Json& r) { r["feed_pref_id"] = true; }, at + ".feed_pref_id must be an integer"},
      {[](Json& r) { r["file_from_date"] = "2025/04/01"; }, at + ".file_from_date must be YYYY-MM-DD"},
      {[](Json& r) { r["file_to_date"] = "2025-02-30"; }, at + ".file_to_date is not a calendar date"},
      {[](Json& r) { r["file_from_date"] = "2026-04-01"; }, at + " has reversed validity dates"},
      {[](Json& r) { r["file_uid"] = "not-a-uuid"; }, at + ".file_uid is not a UUID"},
      {[](Json& r) { r["feed_license_id"] = ""; }, "repository feed_license_id is empty or contains NUL", true},
      {[](Json& r) { r["feed_license_url"] = "http://creativecommons.org/licenses/by/4.0/"; }, "", true},
      {[](Json& r) { r["feed_license_url"] = "https://creativecommons.org/licenses/by-sa/4.0/"; },
       "repository license URL does not match CC BY 4.0"},
      {[](Json& r) { r["feed_license_url"] = "https://www.creativecommons.org/licenses/by/4.0/"; },
       "repository license URL does not match CC BY 4.0"},
      {[](Json& r) { r["file_url"] = r["file_url"].get<std::string>() + "&x=1"; },
       at + ".file_url is not an official UID resource URL"},
      {[](Json& r) { r["file_url"] = r["file_url"].get<std::string>() + "&x=1&y=2"; }, at + ".file_url is malformed"},
      {[](Json& r) {
         r["file_url"] =
             "https://api.gtfs-data.jp/v2/organizations/toei/feeds/bus/files/feed.zip?uid="
             "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
       },
       at + ".file_url has a non-canonical resource UID"},
      {[](Json& r) {
         r["file_url"] =
             "https://api.gtfs-data.jp/v2/organizations/toei/feeds/bus/files/feed.zip?uid="
             "11111111-2222-3333-4444-555555555555";
       },
       at + ".file_url does not match its resource UID"},
      {[](Json& r) {
         r["file_url"] = "https://api.gtfs-data.jp/v2/organizations/other/feeds/bus/files/feed.zip?uid=x";
       },
       at + ".file_url is not an official UID resource URL"},
      {[](Json& r) { r["file_last_updated_at"] = "2025-03-20"; }, at + ".file_last_updated_at needs a timezone"},
      {[](Json& r) { r["file_last_updated_at"] = "2025-03-20T10:00:00"; },
       at + ".file_last_updated_at needs a timezone"},
      {[](Json& r) { r["file_last_updated_at"] = "yesterday"; }, at + ".file_last_updated_at is invalid"},
      {[](Json& r) { r["file_last_updated_at"] = "2025-03-20T25:00:00Z"; }, at + ".file_last_updated_at is invalid"},
  };
  for (const Case& item : cases) {
    Json bad = record("other", "feed", "9b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
    bad["file_url"] =
        "https://api.gtfs-data.jp/v2/organizations/toei/feeds/bus/files/"
        "feed.zip?uid=9b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    bad["organization_id"] = "toei";
    bad["feed_id"] = "bus";
    bad["feed_pref_id"] = 14;  // another prefecture: still validated
    item.change(bad);
    const Json response = answer(Json::array({record("a", "b"), bad}));
    const std::string message = item.validation ? failure_of<ValidationError>([&] { select(response); })
                                                : failure_of<ProviderError>([&] { select(response); });
    if (item.message.empty()) {
      EXPECT_EQ(message.rfind("wrong kind", 0), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, item.message) << bad.dump();
    }
  }
}

TEST(GtfsRepository, ResponseEnvelopeFailures) {
  const std::string unsuccessful = "GTFS repository returned an unsuccessful response";
  const std::string unbounded = "GTFS repository body is not a bounded array";
  EXPECT_EQ(failure_of<ValidationError>([] { select(Json::array()); }), "GTFS repository response must be an object");
  EXPECT_EQ(failure_of<ProviderError>([] {
              select(Json{{"code", 200}, {"message", "OK"}, {"body", Json::array()}});
            }),
            unsuccessful);
  EXPECT_EQ(failure_of<ProviderError>([] {
              select(Json{{"code", 404}, {"message", "ok"}, {"body", Json::array()}});
            }),
            unsuccessful);
  EXPECT_EQ(failure_of<ProviderError>([] { select(Json{{"code", 200}, {"message", "ok"}}); }), unbounded);
  EXPECT_EQ(failure_of<ProviderError>([] {
              select(Json{{"code", 200}, {"message", "ok"}, {"body", Json::object()}});
            }),
            unbounded);
  Json many = Json::array();
  for (int i = 0; i < 5001; ++i) many.push_back(Json::object());
  EXPECT_EQ(failure_of<ProviderError>([&] { select(answer(many)); }), unbounded);
  EXPECT_TRUE(select(answer(Json::array())).empty());
}

TEST(GtfsRepository, RepeatedUidAndCanonicalForms) {
  Json upper = record("a", "b", "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0");
  upper["file_url"] = record("a", "b")["file_url"];
  const auto feeds = select(answer(Json::array({upper})));
  ASSERT_EQ(feeds.size(), 1U);
  EXPECT_EQ(feeds[0].file_uid, "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");

  Json braces = record("c", "d", "{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}");
  braces["file_url"] = record("c", "d")["file_url"];
  EXPECT_EQ(failure_of<ProviderError>([&] {
              select(answer(Json::array({record("a", "b"), braces})));
            }),
            "GTFS repository repeats file_uid 0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
}

TEST(GtfsRepository, LicencesOtherThanTheTwoOpenOnesArePassedOver) {
  Json sharealike = record("a", "b");
  sharealike["feed_license_id"] = "CC BY-SA 4.0";
  sharealike["feed_license_url"] = "https://creativecommons.org/licenses/by-sa/4.0/";
  Json legalcode = record("c", "d", "1b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  legalcode["feed_license_url"] = "https://creativecommons.org/Licenses/BY/4.0/legalcode.ja";
  Json zero = record("e", "f", "2b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  zero["feed_license_id"] = "CC0 1.0";
  zero["feed_license_url"] = "https://creativecommons.org/publicdomain/zero/1.0";
  const auto feeds = select(answer(Json::array({sharealike, legalcode, zero})));
  ASSERT_EQ(feeds.size(), 2U);
  EXPECT_EQ(feeds[0].organization_id, "c");
  EXPECT_EQ(feeds[1].license_id, "CC0 1.0");
}

TEST(GtfsRepository, IneligibleRecordsArePassedOverAndWinnersOrdered) {
  Json other_pref = record("a", "b", "1b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  other_pref["feed_pref_id"] = 14;
  Json expired = record("c", "d", "2b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  expired["file_to_date"] = "2025-05-09";
  Json last_day = record("z", "last", "3b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  last_day["file_to_date"] = "2025-05-10";
  last_day["organization_name"] = "Alpha";
  Json first = record("m", "n", "4b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  first["organization_name"] = "Alpha";
  first["feed_name"] = "Aardvark";
  const auto feeds = select(answer(Json::array({other_pref, expired, last_day, first})));
  ASSERT_EQ(feeds.size(), 2U);
  EXPECT_EQ(feeds[0].feed_id, "n");
  EXPECT_EQ(feeds[1].feed_id, "last");
}

TEST(GtfsRepository, OneResourcePerFeedLatestStartThenUpdateThenUid) {
  Json april = record("a", "b", "1b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  Json may = record("a", "b", "2b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  may["file_from_date"] = "2025-05-01";
  EXPECT_EQ(select(answer(Json::array({may, april})))[0].file_uid, "2b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");

  // Same start: the later update (compared in UTC) wins; 01:30Z is later than 10:00+09:00.
  Json early = record("a", "b", "3b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  early["file_last_updated_at"] = "2025-03-20T10:00:00+09:00";
  Json late = record("a", "b", "1b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  late["file_last_updated_at"] = "2025-03-20T01:30:00Z";
  EXPECT_EQ(select(answer(Json::array({early, late})))[0].file_uid, "1b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");

  // Same instant: the greater UUID text wins.
  Json twin = record("a", "b", "3b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
  twin["file_last_updated_at"] = "2025-03-20T01:00:00Z";
  EXPECT_EQ(select(answer(Json::array({twin, april})))[0].file_uid, "3b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
}

TEST(GtfsRepository, DiscoveryChecksArgumentsAndUsesAnInjectedTransport) {
  testing::FakeTransport transport;
  EXPECT_EQ(failure_of<ValidationError>([&] { discover_gtfs_repository_feeds(DAY, transport, 48); }),
            "repository pref must be 1 through 47");
  EXPECT_EQ(failure_of<ValidationError>([&] {
              discover_gtfs_repository_feeds(
                  year_month_day{std::chrono::year(2025), std::chrono::February, std::chrono::day(30)}, transport, 13);
            }),
            "repository target_date must be a date");
  EXPECT_TRUE(transport.requests.empty());
  transport.serve(LISTING, answer(Json::array({record()})).dump());
  EXPECT_EQ(discover_gtfs_repository_feeds(DAY, transport, 13, 7).size(), 1U);
  EXPECT_EQ(transport.requests, std::vector<std::string>{LISTING});
  EXPECT_EQ(transport.timeouts, std::vector<int>{7});
}

RouteConfig repository_route(const std::string& org, const std::string& feed) {
  RouteConfig route;
  route.provider = Provider::gtfs;
  route.feed_url = "https://api.gtfs-data.jp/v2/organizations/" + org + "/feeds/" + feed +
                   "/files/feed.zip?uid=00000000-0000-0000-0000-000000000000";
  route.repository_org_id = org;
  route.repository_feed_id = feed;
  return route;
}

TEST(GtfsRepository, RefreshReplacesOnlyRepositoryRoutes) {
  testing::FakeTransport transport;
  RouteConfig plain;
  plain.provider = Provider::csv;
  const std::vector<RouteConfig> none{plain};
  EXPECT_EQ(repository::resolve_gtfs_repository_routes(none, DAY, transport, 20), none);
  EXPECT_TRUE(transport.requests.empty());

  transport.serve(LISTING, answer(Json::array({record()})).dump());
  const std::vector<RouteConfig> routes{plain, repository_route("toei", "bus"), repository_route("toei", "bus")};
  const auto resolved = repository::resolve_gtfs_repository_routes(routes, DAY, transport, 20);
  ASSERT_EQ(resolved.size(), 3U);
  EXPECT_EQ(resolved[0], plain);
  EXPECT_EQ(resolved[1].feed_url, record()["file_url"].get<std::string>());
  RouteConfig expected = routes[2];
  expected.feed_url = record()["file_url"].get<std::string>();
  EXPECT_EQ(resolved[2], expected);
  EXPECT_EQ(transport.requests.size(), 1U);
}

TEST(GtfsRepository, RefreshNamesEveryMissingFeedInOrder) {
  testing::FakeTransport transport;
  transport.serve(LISTING, answer(Json::array({record()})).dump());
  const std::vector<RouteConfig> routes{repository_route("z-org", "f"), repository_route("toei", "bus"),
                                        repository_route("a-org", "g")};
  EXPECT_EQ(failure_of<ProviderError>([&] { repository::resolve_gtfs_repository_routes(routes, DAY, transport, 20); }),
            "GTFS repository has no open Tokyo resource valid on 2025-05-10 for a-org/g, z-org/f");
}

TEST(GtfsRepository, IsoDateTimes) {
  // The repository reads its update times with the shared ISO 8601 reader.
  using kivanto::parse_iso_datetime;
  EXPECT_EQ(parse_iso_datetime("1970-01-01T00:00:00+00:00")->utc_microseconds, 0);
  EXPECT_EQ(parse_iso_datetime("1970-01-01T09:00:00+09:00")->utc_microseconds, 0);
  EXPECT_EQ(parse_iso_datetime("1970-01-01T00:00:01.5-0100")->utc_microseconds, 3601500000LL);
  EXPECT_FALSE(parse_iso_datetime("1970-01-01T00:00")->has_offset);
  EXPECT_TRUE(parse_iso_datetime("1970-01-01T09:00:00Z")->has_offset);
  EXPECT_EQ(parse_iso_datetime("1970-01-01T09:00:00Z")->utc_microseconds, 9LL * 3600 * 1000000);
  for (const char* bad :
       {"", "1970-1-01", "1970-01-01T", "1970-01-01T00:00:00+", "1970-01-01T00:00:00+24:00", "1970-01-01T00:00:00 junk",
        "1970-02-30", "1970-01-01Z", "1970-01-01T00:00:00ZZ", "1970-01-01T00:00:00+09:00Z"}) {
    EXPECT_FALSE(parse_iso_datetime(bad)) << bad;
  }
}

}  // namespace
}  // namespace kivanto
