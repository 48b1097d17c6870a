// Every source sends its own byte limit, hosts, attempts and trusted redirect with each request, so
// a transport of any kind sees them: a source that pins the wrong host or limit fails here, not
// only behind the standard transport.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "builder/holidays.hpp"
#include "core/config.hpp"
#include "core/hosts.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs_repository/gtfs_repository.hpp"
#include "sources/jreast/jreast_route.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "sources/odpt/odpt_route.hpp"
#include "sources/odpt_catalogue/feed_resolution.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"
#include "sources/tokyometro/tokyometro_route.hpp"
#include "support/fake_transport.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using std::chrono::year_month_day;

// A fixed day keeps the requests independent of the clock. It matches the 20260601 that starts the
// period passed to the ODPT timetable calls.
constexpr year_month_day DAY{std::chrono::year(2026), std::chrono::June, std::chrono::day(1)};

// Wraps one host name in the set type that requests carry, copying the view into an owned string.
std::set<std::string> only(std::string_view host) { return {std::string(host)}; }

// The base is the only part that varies, so differences between the ODPT timetable cases come from
// the address alone.
RouteConfig odpt_route(std::string base) {
  RouteConfig route;
  route.provider = Provider::odpt;
  route.mode = Mode::rail;
  route.api_base = std::move(base);
  route.station_id = "odpt.Station:TokyoMetro.Hanzomon.Oshiage";
  route.direction_id = "odpt.RailDirection:TokyoMetro.Shibuya";
  route.line_id = "odpt.Railway:TokyoMetro.Hanzomon";
  return route;
}

// Runs each source against a transport that records requests, then compares what was recorded with
// the limits in the table. Nothing depends on an answer, so the sources need no fixtures, only
// arguments good enough to get as far as a request.
TEST(RequestLimits, EverySourceSendsItsOwnLimitsAndHosts) {
  const testing::TempDir dir;
  Config config;
  // Points the sources at a new, empty directory. A cached file left from elsewhere could let a
  // source finish without sending a request.
  config.holiday_cache = dir / "cache/holidays.csv";
  RouteConfig jreast_route;
  jreast_route.provider = Provider::jreast;
  jreast_route.station_page_url = "https://timetables.jreast.co.jp/timetable/list0866.html";
  // The token is passed in as a map, so the result does not depend on the variables of the machine
  // that runs the test.
  const std::map<std::string, std::string> environment{{"ODPT_CONSUMER_KEY", "Tok3n"}};

  // An absent optional is itself an expectation: it equals only another absent one. A source that
  // starts to set a value where the table has none fails just like one that sets the wrong value.
  struct Case {
    const char* source;
    std::function<void(HttpTransport&)> call;
    std::optional<std::int64_t> maximum_bytes;   // absent: the transport's own
    std::optional<std::set<std::string>> hosts;  // absent: the transport's own
    std::optional<int> max_attempts;             // absent: the transport's own
    bool trusts_a_redirect;
  };
  // The returned function holds its own copy of the URL, because the parameter is gone once this
  // lambda returns.
  const auto zip = [](std::string url) {
    return [url](HttpTransport& t) { gtfs::detail::read_gtfs_zip_bytes(url, t, 20, std::string("Tok3n")); };
  };
  // The calls that capture by reference use the locals above, which live until the loop has
  // finished. Some pairs look alike but differ on purpose: with another API base, a timetable
  // request is pinned to that base's host, while the picker catalogue leaves the hosts to the
  // transport. Among ZIP downloads, those from the two ODPT APIs trust a redirect, and the
  // repository and other hosts do not.
  const std::vector<Case> cases{
      {"holiday CSV",
       [&](HttpTransport& t) {
         // Nothing in this test creates none.csv, so there is no cached copy to answer from.
         fetch_holidays(t, "https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv", dir / "none.csv", DAY, 20);
       },
       std::nullopt, std::nullopt, std::nullopt, false},
      {"ODPT timetable, public API",
       [&](HttpTransport& t) {
         fetch_odpt_route(odpt_route(std::string(ODPT_PUBLIC_BASE)), config, t, 20260601, 20260630, {}, &environment);
       },
       MAX_GTFS_ZIP_BYTES, only(hosts::ODPT_PUBLIC_API), std::nullopt, false},
      {"ODPT timetable, another API base",
       [&](HttpTransport& t) {
         // The expected host set is taken from the configured base, which shows that the pin
         // follows the address and is not a fixed list of known hosts.
         fetch_odpt_route(odpt_route("https://odpt.example/api/v4"), config, t, 20260601, 20260630, {}, &environment);
       },
       MAX_GTFS_ZIP_BYTES, only("odpt.example"), std::nullopt, false},
      {"ODPT picker catalogue, authenticated API",
       [](HttpTransport& t) { fetch_odpt_catalog("rail", ODPT_AUTH_BASE, "", std::string("Tok3n"), t); },
       MAX_GTFS_ZIP_BYTES, only(hosts::ODPT_AUTH_API), std::nullopt, false},
      {"ODPT picker catalogue, another API base",
       [](HttpTransport& t) { fetch_odpt_catalog("rail", "https://odpt.example/api/v4", "", std::string("Tok3n"), t); },
       MAX_GTFS_ZIP_BYTES, std::nullopt, std::nullopt, false},
      {"GTFS ZIP, authenticated ODPT API", zip("https://api.odpt.org/api/v4/files/odpt/Feed.zip"), MAX_GTFS_ZIP_BYTES,
       only(hosts::ODPT_AUTH_API), std::nullopt, true},
      {"GTFS ZIP, public ODPT API", zip("https://api-public.odpt.org/api/v4/files/odpt/Feed.zip"), MAX_GTFS_ZIP_BYTES,
       only(hosts::ODPT_PUBLIC_API), std::nullopt, true},
      {"GTFS ZIP, repository", zip("https://api.gtfs-data.jp/v2/files/feed.zip"), MAX_GTFS_ZIP_BYTES,
       only(hosts::GTFS_REPOSITORY), std::nullopt, false},
      {"GTFS ZIP, any other host", zip("https://example.org/feed.zip"), std::nullopt, std::nullopt, std::nullopt,
       false},
      {"GTFS repository listing", [](HttpTransport& t) { discover_gtfs_repository_feeds(DAY, t); },
       MAX_GTFS_REPOSITORY_BYTES, only(hosts::GTFS_REPOSITORY), std::nullopt, false},
      {"ODPT catalogue search", [](HttpTransport& t) { catalog::fetch_odpt_bus_datasets("", 1, t); },
       static_cast<std::int64_t>(catalog::MAX_CATALOG_HTML_BYTES), only(hosts::ODPT_CATALOG), 1, false},
      {"ODPT catalogue dataset",
       [](HttpTransport& t) {
         // Catalogue pages are expected to be tried once, unlike most sources here, which leave
         // the number of attempts to the transport.
         catalog::resolve_odpt_bus_dataset("https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei", DAY, t, 20, [] {});
       },
       static_cast<std::int64_t>(catalog::MAX_CATALOG_HTML_BYTES), only(hosts::ODPT_CATALOG), 1, false},
      {"ODPT catalogue pages of a build",
       [&](HttpTransport& t) {
         // Reaches the same catalogue through the function a build uses, starting from a route
         // that has only a provider and a dataset URL. The limits must match those of the direct
         // call above.
         RouteConfig route;
         route.provider = Provider::gtfs;
         route.odpt_dataset_url = "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei";
         catalog::resolve_odpt_catalog_routes({route}, DAY, config, t, {nullptr, [](double) {}, nullptr});
       },
       static_cast<std::int64_t>(catalog::MAX_CATALOG_HTML_BYTES), only(hosts::ODPT_CATALOG), 1, false},
      {"JR East station search", [](HttpTransport& t) { jreast::fetch_jreast_station_entries("東京", t); },
       static_cast<std::int64_t>(jreast::MAX_HTML_BYTES), only(hosts::JREAST_TIMETABLES), std::nullopt, false},
      {"JR East station page",
       [](HttpTransport& t) {
         jreast::fetch_jreast_route_entries("https://timetables.jreast.co.jp/timetable/list0866.html", t);
       },
       static_cast<std::int64_t>(jreast::MAX_HTML_BYTES), only(hosts::JREAST_TIMETABLES), std::nullopt, false},
      {"JR East route of a build", [&](HttpTransport& t) { jreast::fetch_jreast_route(jreast_route, config, t, DAY); },
       static_cast<std::int64_t>(jreast::MAX_HTML_BYTES), only(hosts::JREAST_TIMETABLES), std::nullopt, false},
      {"Tokyo Metro edition metadata", [&](HttpTransport& t) { resolve_tokyometro_pdf_period(DAY, dir / "tm", t); },
       static_cast<std::int64_t>(TOKYOMETRO_PERIODS_MAX_BYTES), only(hosts::TOKYOMETRO_EDITIONS), std::nullopt, false},
      {"Tokyo Metro timetable PDF",
       [&](HttpTransport& t) {
         // Shares its cache directory with the edition case above. That is harmless, because the
         // transport answers nothing that could have been stored there.
         fetch_tokyometro_pdf_document("https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf", dir / "tm", t);
       },
       static_cast<std::int64_t>(tokyometro::MAX_PDF_BYTES), only(hosts::TOKYOMETRO_SITE), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A new transport for each case keeps the recorded requests apart.
    testing::FakeTransport transport;  // answers nothing: the source stops after its first request
    // Whether the source throws or returns after the missing answer is not what is tested, so
    // exceptions are dropped and the verdict rests on the recorded requests.
    try {
      c.call(transport);
    } catch (const std::exception&) {
    }
    // Without this, a source that failed before sending anything would pass, as the loop below
    // would have nothing to check. Being an ASSERT, it also ends the test, so later cases are not
    // run.
    ASSERT_FALSE(transport.sent.empty());
    // Checks each recorded request and not just the first, so a source that falls back to a second
    // request must pin that one as well.
    for (const HttpRequest& request : transport.sent) {
      SCOPED_TRACE(request.url);
      EXPECT_EQ(request.maximum_bytes, c.maximum_bytes);
      EXPECT_EQ(request.permitted_hosts, c.hosts);
      EXPECT_EQ(request.max_attempts, c.max_attempts);
      // Compares only whether a permit is attached. What the permit accepts is tested separately
      // below.
      EXPECT_EQ(static_cast<bool>(request.permit_redirect), c.trusts_a_redirect);
    }
  }
}

// The one redirect the ODPT file API may answer with is trusted, and nothing else: another path,
// or a target that would carry the token or a key.
TEST(RequestLimits, TheOdptFileRedirectIsTheOnlyOneTrusted) {
  // The download itself fails, since nothing answers. It is run only to obtain the permit that the
  // source attaches to its request.
  testing::FakeTransport transport;
  try {
    gtfs::detail::read_gtfs_zip_bytes(std::string("https://api.odpt.org/api/v4/files/odpt/Feed.zip"), transport, 20,
                                      std::string("Tok3n"));
  } catch (const std::exception&) {
  }
  ASSERT_EQ(transport.sent.size(), 1u);
  // A borrowed pointer: the recorded request owns the permit, so it stays valid as long as the
  // transport does.
  const RedirectPermit* permit = transport.sent[0].permit_redirect.get();
  ASSERT_NE(permit, nullptr);
  // Uses the address as it was sent, not the literal passed in, so the permit is asked about the
  // same URL a transport would give it.
  const std::string from = transport.sent[0].url;
  EXPECT_TRUE(permit->permits(from, "https://storage.example/odpt/Feed.zip?X-Amz-Signature=abc"));
  // The token is refused wherever it stands: here as the consumer key parameter, in the next check
  // as a bare path segment with no parameter name to give it away.
  EXPECT_FALSE(permit->permits(from, "https://storage.example/odpt/Feed.zip?acl:consumerKey=Tok3n"));
  EXPECT_FALSE(permit->permits(from, "https://storage.example/Tok3n/Feed.zip"));
  // The source address is on the same API host but is not a file download, so matching the host
  // alone would not be enough.
  EXPECT_FALSE(permit->permits("https://api.odpt.org/api/v4/odpt:Operator", "https://storage.example/odpt/Feed.zip"));
}

}  // namespace
}  // namespace kivanto
