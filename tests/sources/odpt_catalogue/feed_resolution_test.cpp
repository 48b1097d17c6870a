// Official download addresses, resource pages, dataset resolution, the paced page cache and the
// build-time refresh of catalogue routes.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "sources/odpt_catalogue/feed_resolution.hpp"
#include "support/fake_transport.hpp"
#include "support/failure.hpp"
#include "support/odpt_catalog_pages.hpp"
#include "support/test_support.hpp"

namespace kivanto::catalog {
namespace {

using namespace kivanto::testing;
using std::chrono::year_month_day;

const std::string DATASET = dataset_url("toei_bus");
const std::string ID_A = "0a0a0a0a-1111-2222-3333-444444444444";
const std::string ID_B = "0b0b0b0b-1111-2222-3333-444444444444";
const std::string RESOURCE_A = resource_url("toei_bus", ID_A);
const std::string RESOURCE_B = resource_url("toei_bus", ID_B);
const std::string FEED = "https://api-public.odpt.org/api/v4/files/Toei/data/Toei-Bus-GTFS.zip";
constexpr year_month_day DAY{std::chrono::year(2025), std::chrono::July, std::chrono::day(1)};

std::string open_dataset(const std::string& licence = OPEN_LICENCE) {
  return dataset_page(
      "東京都交通局", "都営バス GTFS", licence,
      resource_item(RESOURCE_A, "GTFS 4月", "GTFS/GTFS-JP", "有効期間：2025年4月1日～2026年3月31日") +
          resource_item(RESOURCE_B, "GTFS 6月", "GTFS/GTFS-JP", "有効期間：2025年6月1日～2026年3月31日"));
}

TEST(FeedUrl, CleaningRule) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {FEED, FEED},
      {"HTTPS://API.odpt.org:443/api/v4/files/odpt/Kanto/AllLines.ZIP?acl:consumerKey=SECRET&DATE=20250401",
       "https://api.odpt.org/api/v4/files/odpt/Kanto/AllLines.ZIP?date=20250401"},
      {"https://api.odpt.org/api/v4/files/%E9%83%BD/c.zip?token=x&api_key=y&Access-Key=z",
       "https://api.odpt.org/api/v4/files/%E9%83%BD/c.zip"},
  };
  for (const auto& [value, cleaned] : accepted) {
    EXPECT_EQ(failure_of<CatalogError>([&] { EXPECT_EQ(clean_odpt_feed_url(value), cleaned); }), "no failure") << value;
  }

  const std::string not_official = "catalogue resource is not an official ODPT GTFS URL";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {FEED + " ", "catalogue resource contains unsafe URL characters"},
      {"https://api.odpt.org:x/api/v4/files/a.zip", "catalogue resource URL is malformed"},
      {"https://[::1/api/v4/files/a.zip", "catalogue resource URL is malformed"},
      {"http://api.odpt.org/api/v4/files/a.zip", not_official},
      {"https://ckan.odpt.org/api/v4/files/a.zip", not_official},
      {"https://api.odpt.org:8443/api/v4/files/a.zip", not_official},
      {"https://user:pw@api.odpt.org/api/v4/files/a.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a.zip#x", not_official},
      {"https://api.odpt.org/api/v4/files/a%2Fb.zip", "catalogue resource has an unsafe encoded path"},
      {"https://api.odpt.org/api/v4/files/a%5cb.zip", "catalogue resource has an unsafe encoded path"},
      {"https://api.odpt.org/api/v4/files/a%zz.zip", "catalogue resource has an unsafe encoded path"},
      {"https://api.odpt.org/api/v4/files/a%ff.zip", "catalogue resource path is not UTF-8"},
      {"https://api.odpt.org/api/v4/files/../a.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a//b.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a/./b.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a.csv", not_official},
      {"https://api.odpt.org/api/v4/files/.zip/", not_official},
      {"https://api.odpt.org/api/v4/data/a.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a%3Fb.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a%0Ab.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a%20b.zip", not_official},
      {"https://api.odpt.org/api/v4/files/a.zip?date", "catalogue resource has an invalid query"},
      {"https://api.odpt.org/api/v4/files/a.zip?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9",
       "catalogue resource has an invalid query"},
      {"https://api.odpt.org/api/v4/files/a.zip?date=20250401&date=20250402",
       "catalogue resource has an unsupported query parameter"},
      {"https://api.odpt.org/api/v4/files/a.zip?date=2025041", "catalogue resource has an unsupported query parameter"},
      {"https://api.odpt.org/api/v4/files/a.zip?version=1", "catalogue resource has an unsupported query parameter"},
      {"https://api.odpt.org/api/v4/files/a.zip?date=20250230", "catalogue resource has an invalid version date"},
  };
  for (const auto& [value, message] : refused)
    EXPECT_EQ(failure_of<CatalogError>([&] { clean_odpt_feed_url(value); }), message) << value;
}

TEST(FeedUrl, ResourcePageHasExactlyOneOfficialAddress) {
  const std::string keyed = "https://api.odpt.org/api/v4/files/Toei/data/b.zip?acl:consumerKey=abc";
  EXPECT_EQ(parse_resource_feed_url(resource_page({keyed, "https://api.odpt.org/api/v4/files/Toei/data/b.zip",
                                                   "https://example.org/b.zip", ""}),
                                    RESOURCE_A),
            "https://api.odpt.org/api/v4/files/Toei/data/b.zip");
  const std::string exactly_one = "resource page must contain exactly one official GTFS URL";
  EXPECT_EQ(failure_of<CatalogError>(
                [&] { parse_resource_feed_url(resource_page({"https://example.org/b.zip"}), RESOURCE_A); }),
            exactly_one);
  EXPECT_EQ(failure_of<CatalogError>([&] {
              parse_resource_feed_url(resource_page({FEED, keyed}), RESOURCE_A);
            }),
            exactly_one);
  // A download link without the button class is no candidate.
  EXPECT_EQ(failure_of<CatalogError>(
                [&] { parse_resource_feed_url(html_page("<a href=\"" + FEED + "\">x</a>"), RESOURCE_A); }),
            exactly_one);
  EXPECT_EQ(failure_of<CatalogError>([&] { parse_resource_feed_url(resource_page({FEED}), DATASET); }),
            "resource URL must identify one dataset resource page");
  EXPECT_EQ(failure_of<CatalogError>([&] { parse_resource_feed_url("no page", RESOURCE_A); }),
            "ODPT resource page is not an HTML document");
}

struct Pages {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> fetched;
  PageFetch fetch() {
    return [this](const std::string& url) {
      fetched.push_back(url);
      return bodies.at(url);
    };
  }
};

TEST(DatasetResolution, ResolvesTheCurrentResourceWithOneWaitBetweenThePages) {
  Pages pages;
  pages.bodies[DATASET] = open_dataset();
  pages.bodies[RESOURCE_B] = resource_page({FEED + "?acl:consumerKey=x"});
  int waits = 0;
  const ResolvedFeed resolved = resolve_dataset_feed(DATASET + "/", DAY, pages.fetch(), [&] {
    EXPECT_EQ(pages.fetched.size(), 1U);
    ++waits;
  });
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(pages.fetched, (std::vector<std::string>{DATASET, RESOURCE_B}));
  EXPECT_EQ(resolved.feed_url, FEED);
  EXPECT_EQ(resolved.resource.title, "GTFS 6月");
  EXPECT_EQ(resolved.dataset.license_class, "open");
}

TEST(DatasetResolution, Refusals) {
  const auto resolve = [](const std::string& dataset, const std::string& resource) {
    Pages pages;
    pages.bodies[DATASET] = dataset;
    pages.bodies[RESOURCE_B] = resource;
    return failure_of<CatalogError>([&] { resolve_dataset_feed(DATASET, DAY, pages.fetch(), [] {}); });
  };
  EXPECT_EQ(resolve(open_dataset(), resource_page({"https://api.odpt.org/api/v4/files/a.zip"})),
            "dataset licence and ODPT feed host disagree");
  EXPECT_EQ(resolve(open_dataset(BASIC_LICENCE), resource_page({FEED})), "dataset licence and ODPT feed host disagree");
  EXPECT_EQ(resolve(open_dataset(BASIC_LICENCE), resource_page({"https://api.odpt.org/api/v4/files/a.zip"})),
            "no failure");
  EXPECT_EQ(resolve(open_dataset("<a href=\"/challenge_license\">Challenge</a>"), ""),
            "Challenge datasets are not available through personal-use resolution");
  EXPECT_EQ(failure_of<CatalogError>([] { resolve_dataset_feed("https://ckan.odpt.org/dataset/a?x=1", DAY, nullptr); }),
            "dataset URL must identify one dataset page");
}

// A FakeTransport with a fake steady clock that moves only when the fetcher sleeps or a test says so.
struct Paced {
  TempDir dir;
  Config config;
  FakeTransport transport;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::chrono::seconds shift{0};  // the wall clock runs this far ahead of the real one
  std::vector<double> sleeps;
  std::vector<std::chrono::steady_clock::time_point> request_times;

  Paced() {
    config.holiday_cache = dir / "holidays.csv";
    config.timeout = 9;
  }
  CatalogPacing pacing() {
    return {[this] { return now; },
            [this](double seconds) {
              sleeps.push_back(seconds);
              now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(seconds));
            },
            [this] { return std::chrono::system_clock::now() + shift; }};
  }
};

TEST(CachedFetcher, PacesNetworkRequestsAndServesFreshCopies) {
  Paced run;
  run.transport.serve(DATASET, open_dataset());
  run.transport.serve(RESOURCE_B, resource_page({FEED}));
  detail::OdptCatalogCachedFetcher fetcher(run.config, run.transport, run.pacing());
  EXPECT_EQ(fetcher(DATASET), open_dataset());
  EXPECT_TRUE(run.sleeps.empty());  // the first request does not wait
  run.now += std::chrono::seconds(3);
  EXPECT_EQ(fetcher(RESOURCE_B), resource_page({FEED}));
  EXPECT_EQ(run.sleeps, std::vector<double>{7.0});
  EXPECT_EQ(fetcher(DATASET), open_dataset());  // cache hit: no wait, no request
  EXPECT_EQ(run.sleeps.size(), 1U);
  EXPECT_EQ(run.transport.requests, (std::vector<std::string>{DATASET, RESOURCE_B}));
  EXPECT_EQ(run.transport.timeouts, (std::vector<int>{9, 9}));
  EXPECT_EQ(fetcher.network_requests(), 2);
  EXPECT_TRUE(std::filesystem::exists(run.dir / "odpt_catalog_html" / (sha256_hex(DATASET) + ".html")));
}

TEST(CachedFetcher, StaleFutureAndDamagedCopiesAreFetchedAgain) {
  Paced run;
  run.transport.serve(DATASET, open_dataset());
  {
    detail::OdptCatalogCachedFetcher first(run.config, run.transport, run.pacing());
    first(DATASET);
  }
  const auto fetch_again = [&](std::chrono::seconds shift) {
    run.shift = shift;
    detail::OdptCatalogCachedFetcher fetcher(run.config, run.transport, run.pacing());
    const std::size_t before = run.transport.requests.size();
    fetcher(DATASET);
    return run.transport.requests.size() - before;
  };
  EXPECT_EQ(fetch_again(std::chrono::seconds(21590)), 0U);
  EXPECT_EQ(fetch_again(std::chrono::seconds(21700)), 1U);
  const auto file = run.dir / "odpt_catalog_html" / (sha256_hex(DATASET) + ".html");
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + std::chrono::hours(2));
  EXPECT_EQ(fetch_again(std::chrono::seconds(0)), 1U);  // a modification time in the future is stale
  write_bytes(file, "not a page");
  EXPECT_EQ(fetch_again(std::chrono::seconds(0)), 1U);
  EXPECT_EQ(read_bytes(file), open_dataset());
}

TEST(CachedFetcher, RefusedPagesAndUnwritableCaches) {
  Paced run;
  run.transport.serve(DATASET, "{}");
  detail::OdptCatalogCachedFetcher fetcher(run.config, run.transport, run.pacing());
  EXPECT_EQ(failure_of<ProviderError>([&] { fetcher(DATASET); }),
            "ODPT catalogue response is invalid: ODPT catalogue page is not an HTML document");
  EXPECT_FALSE(std::filesystem::exists(run.dir / "odpt_catalog_html" / (sha256_hex(DATASET) + ".html")));

  // The cache folder's place is taken by a file: pages still come through, uncached.
  Paced blocked;
  write_bytes(blocked.dir / "odpt_catalog_html", "file");
  blocked.transport.serve(DATASET, open_dataset());
  detail::OdptCatalogCachedFetcher unwritable(blocked.config, blocked.transport, blocked.pacing());
  EXPECT_EQ(unwritable(DATASET), open_dataset());
}

RouteConfig catalogue_route(const std::string& station, LicenceClass licence = LicenceClass::open) {
  RouteConfig route;
  route.provider = Provider::gtfs;
  route.mode = Mode::bus;
  route.station = station;
  route.feed_url = "https://api-public.odpt.org/api/v4/files/Toei/data/old.zip";
  route.odpt_dataset_url = DATASET;
  route.license_class = licence;
  return route;
}

TEST(CatalogueRoutes, RefreshReplacesTheFeedOfEveryCatalogueRoute) {
  Paced run;
  run.transport.serve(DATASET, open_dataset());
  run.transport.serve(RESOURCE_B, resource_page({FEED}));
  RouteConfig plain;
  plain.provider = Provider::csv;
  EXPECT_EQ(resolve_odpt_catalog_routes({plain}, DAY, run.config, run.transport, run.pacing()),
            std::vector<RouteConfig>{plain});
  EXPECT_TRUE(run.transport.requests.empty());

  const std::vector<RouteConfig> routes{catalogue_route("A"), plain, catalogue_route("B")};
  const auto resolved = resolve_odpt_catalog_routes(routes, DAY, run.config, run.transport, run.pacing());
  EXPECT_EQ(resolved[0].feed_url, FEED);
  EXPECT_EQ(resolved[1], plain);
  EXPECT_EQ(resolved[2].feed_url, FEED);
  EXPECT_EQ(run.transport.requests.size(), 2U);
  EXPECT_EQ(run.sleeps, std::vector<double>{10.0});

  // A second build within six hours makes no catalogue request.
  resolve_odpt_catalog_routes(routes, DAY, run.config, run.transport, run.pacing());
  EXPECT_EQ(run.transport.requests.size(), 2U);
  EXPECT_EQ(run.sleeps.size(), 1U);
}

TEST(CatalogueRoutes, CatalogueErrorsInvalidateTheConsultedPages) {
  Paced run;
  run.transport.serve(DATASET, open_dataset());
  run.transport.serve(RESOURCE_B, resource_page({FEED}));
  const std::vector<RouteConfig> routes{catalogue_route("A")};
  resolve_odpt_catalog_routes(routes, DAY, run.config, run.transport, run.pacing());
  const auto dataset_file = run.dir / "odpt_catalog_html" / (sha256_hex(DATASET) + ".html");
  ASSERT_TRUE(std::filesystem::exists(dataset_file));

  // A year later no resource is valid: the cached dataset page is refused and deleted.
  const year_month_day later{std::chrono::year(2026), std::chrono::July, std::chrono::day(1)};
  EXPECT_EQ(failure_of<ProviderError>(
                [&] { resolve_odpt_catalog_routes(routes, later, run.config, run.transport, run.pacing()); }),
            "ODPT catalogue could not refresh " + DATASET +
                ": dataset has no GTFS resource with a complete validity range for the target date");
  EXPECT_FALSE(std::filesystem::exists(dataset_file));

  // Licence class changed since the route was chosen.
  EXPECT_EQ(failure_of<ProviderError>([&] {
              resolve_odpt_catalog_routes({catalogue_route("A", LicenceClass::odpt_basic)}, DAY, run.config,
                                          run.transport, run.pacing());
            }),
            "ODPT catalogue licence changed for " + DATASET);

  // Transport failures end the run unchanged, without invalidation.
  Paced broken;
  broken.transport.fail(DATASET, "cannot fetch " + DATASET + " (timeout)");
  EXPECT_EQ(failure_of<ProviderError>(
                [&] { resolve_odpt_catalog_routes(routes, DAY, broken.config, broken.transport, broken.pacing()); }),
            "cannot fetch " + DATASET + " (timeout)");
}

TEST(CatalogueRoutes, SeveralDatasetsInCodePointOrderAtLeastTenSecondsApart) {
  Paced run;
  const std::vector<std::string> names{"b_second", "a_first", "c_third"};
  std::vector<RouteConfig> routes;
  for (const std::string& name : names) {
    const std::string resource = resource_url(name, ID_A);
    run.transport.serve(dataset_url(name),
                        dataset_page("O", name, OPEN_LICENCE,
                                     resource_item(resource, "G", "GTFS", "有効期間：2025年4月1日～2026年3月31日")));
    run.transport.serve(resource, resource_page({"https://api-public.odpt.org/api/v4/files/" + name + ".zip"}));
    RouteConfig route = catalogue_route(name);
    route.odpt_dataset_url = dataset_url(name);
    routes.push_back(route);
  }
  const auto resolved = resolve_odpt_catalog_routes(routes, DAY, run.config, run.transport, run.pacing());
  EXPECT_EQ(resolved[0].feed_url, "https://api-public.odpt.org/api/v4/files/b_second.zip");
  EXPECT_EQ(run.transport.requests.front(), dataset_url("a_first"));
  EXPECT_EQ(run.transport.requests.size(), 6U);
  EXPECT_EQ(run.sleeps, std::vector<double>(5, 10.0));
}

TEST(SetupEntryPoints, FailuresBecomeUpdaterErrors) {
  FakeTransport transport;
  const std::string search = build_bus_search_url("都営");
  transport.serve(search, search_page(search_item("/dataset/toei_bus", "都営バス")));
  EXPECT_EQ(fetch_odpt_bus_datasets("都営", 1, transport).size(), 1U);
  EXPECT_EQ(failure_of<UpdaterError>([&] { fetch_odpt_bus_datasets("", 99, transport); }),
            "ODPT配布GTFSの検索に失敗しました: catalogue page must be an integer from 1 to 20");
  EXPECT_EQ(failure_of<UpdaterError>([&] { fetch_odpt_bus_datasets("x", 1, transport); }),
            "ODPT配布GTFSの検索に失敗しました: cannot fetch " + build_bus_search_url("x") + " (no such test response)");

  transport.serve(DATASET, open_dataset());
  transport.serve(RESOURCE_B, resource_page({FEED}));
  int waits = 0;
  EXPECT_EQ(resolve_odpt_bus_dataset(DATASET, DAY, transport, 20, [&] { ++waits; }).feed_url, FEED);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(
      failure_of<UpdaterError>([&] { resolve_odpt_bus_dataset("https://example.org/x", DAY, transport, 20, [] {}); }),
      "ODPT配布GTFSを解決できません: dataset URL is not an ODPT catalogue HTTPS URL");
}

}  // namespace
}  // namespace kivanto::catalog
