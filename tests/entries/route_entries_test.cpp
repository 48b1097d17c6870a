// Picker choices turned into configuration route entries: members and their order, the licence
// class and publication policy per source, the refusals, and the derived Challenge opt-in. Every
// accepted entry must also pass the configuration rules, as the setup window checks it.

#include <gtest/gtest.h>

#include "providers/configuration.hpp"
#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "entries/route_entries.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using updater::route_from_catalog;
using updater::route_from_gtfs_catalog;
using updater::route_from_jreast;
using updater::route_from_tokyometro;
using updater::RouteEntry;

// Fixes the exception type once, so the cases below compare only the message text.
std::string failure(const std::function<void()>& action) { return testing::failure_of<UpdaterError>(action); }

// Lists member names in iteration order, which lets a test pin the order in which an entry is
// saved as well as its contents.
std::vector<std::string> keys(const RouteEntry& entry) {
  std::vector<std::string> names;
  for (auto it = entry.begin(); it != entry.end(); ++it) names.push_back(it.key());
  return names;
}

// A complete rail row; each call builds a new one, so a test can change or blank fields without
// affecting other cases.
CatalogEntry rail_row() {
  CatalogEntry row;
  row.mode = "rail";
  row.operator_name = "東京メトロ";
  row.line = "銀座線";
  row.station = "渋谷";
  row.direction = "浅草方面";
  row.operator_id = "odpt.Operator:TokyoMetro";
  row.line_id = "odpt.Railway:TokyoMetro.Ginza";
  row.station_id = "odpt.Station:TokyoMetro.Ginza.Shibuya";
  row.direction_id = "odpt.RailDirection:TokyoMetro.Asakusa";
  return row;
}

// A document as the updater starts one: every member in its saved order, no routes yet.
updater::EntriesDocument new_document() {
  // The order of these assignments is the saved order, and ChallengeOptInFollowsTheRoutes relies
  // on challenge_opt_in being at index 7.
  updater::EntriesDocument document = updater::EntriesDocument::object();
  document["version"] = 1;
  document["timezone"] = DEFAULT_TIMEZONE;
  document["timeout"] = DEFAULT_TIMEOUT;
  document["profile"] = "personal";
  document["holiday_url"] = DEFAULT_HOLIDAY_URL;
  document["holiday_cache"] = "/tmp/kivanto-state/holidays.csv";
  document["odpt_token_env"] = DEFAULT_ODPT_TOKEN_ENV;
  document["challenge_opt_in"] = false;
  document["routes"] = updater::EntriesDocument::array();
  return document;
}

// The entry must be a valid route of a document (with the derived opt-in).
void expect_valid_in_document(const RouteEntry& entry) {
  updater::EntriesDocument document = new_document();
  document["routes"].push_back(entry);
  // Must run after the route is added, since the flag is worked out from the routes in the
  // document.
  updater::sync_challenge_opt_in(document);
  EXPECT_NO_THROW(parse_config(Json(document), "/tmp")) << entry.dump();
}

TEST(RouteEntries, OdptCatalogRows) {
  // With no licence class given, the public base implies "open". The extra slashes check that the
  // base is still recognised as public and yet is stored exactly as it was passed in.
  const RouteEntry open = route_from_catalog(rail_row(), std::string(ODPT_PUBLIC_BASE) + "//");
  EXPECT_EQ(keys(open), (std::vector<std::string>{"provider", "mode", "operator", "line", "station", "direction",
                                                  "publication_policy", "license_class", "source", "api_base",
                                                  "operator_id", "line_id", "station_id", "direction_id"}));
  EXPECT_EQ(open["license_class"], "open");
  EXPECT_EQ(open["publication_policy"], "public_allowed");
  EXPECT_EQ(open["source"], "ODPT");
  EXPECT_EQ(open["api_base"], std::string(ODPT_PUBLIC_BASE) + "//");
  expect_valid_in_document(route_from_catalog(rail_row(), ODPT_PUBLIC_BASE, "open"));

  // On the authenticated base the class comes from the caller, and the entry is limited to
  // personal use.
  const RouteEntry basic = route_from_catalog(rail_row(), ODPT_AUTH_BASE, "odpt_basic");
  EXPECT_EQ(basic["license_class"], "odpt_basic");
  EXPECT_EQ(basic["publication_policy"], "personal_only");
  expect_valid_in_document(basic);
  expect_valid_in_document(route_from_catalog(rail_row(), ODPT_AUTH_BASE, "challenge"));

  // The public base allows only "open", so a contradicting class is refused and not silently
  // replaced.
  EXPECT_EQ(failure([] { route_from_catalog(rail_row(), ODPT_PUBLIC_BASE, "challenge"); }),
            "公開ODPT APIのlicense_classはopenです");
  // The authenticated base has no default: leaving the class out and claiming "open" are refused
  // with the same message.
  for (const std::optional<std::string>& cls : {std::optional<std::string>(), std::optional<std::string>("open")})
    EXPECT_EQ(failure([&] { route_from_catalog(rail_row(), ODPT_AUTH_BASE, cls); }),
              "認証ODPTカタログはodpt_basicまたはchallengeを明示してください");

  CatalogEntry bus = rail_row();
  bus.mode = "bus";
  bus.line_id = "odpt.Busroute:Toei.To01";
  bus.direction_id = "odpt.BusDirection:Toei.Shibuya";
  EXPECT_EQ(route_from_catalog(bus, ODPT_PUBLIC_BASE)["direction_id"], "odpt.BusDirection:Toei.Shibuya");
  // A bus row without a direction ID is refused, because the choice of direction was never
  // resolved.
  bus.direction_id = "";
  EXPECT_EQ(failure([&] { route_from_catalog(bus, ODPT_PUBLIC_BASE); }),
            "都営バスの方面IDが未解決です。候補を選び直してください");
}

// The direction ID is a parameter so that a test can pass an empty one and see the member left out
// of the entry.
CatalogEntry gtfs_row(const std::string& direction_id = "0") {
  CatalogEntry row;
  row.mode = "bus";
  row.operator_name = "港区";
  row.line = "ちぃばす";
  row.station = "田町駅東口";
  row.direction = "札の辻方面";
  row.line_id = "R1";
  row.station_id = "S1";
  row.direction_id = direction_id;
  return row;
}

TEST(RouteEntries, GtfsLicenceAndPolicyTable) {
  const std::string dataset = "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-minato";
  const std::string other = "https://example.com/feed.zip";
  // The capitals in the host check that it is matched without regard to case; otherwise the
  // refusal further down would not happen and the feed would be classed as local.
  const std::string auth = "https://API.odpt.org/api/v4/files/Toei/data/Toei-Bus-GTFS.zip";
  const std::string pub = "https://api-public.odpt.org/api/v4/files/Toei/data/Toei-Train-GTFS.zip";
  // One source with the licence and dataset the picker passes in, then the class and policy that
  // must come out, which can differ from what was passed.
  struct Case {
    std::string source;
    bool is_url;
    std::optional<std::string> license;
    std::optional<std::string> dataset;
    std::string expected_class;
    std::string expected_policy;
  } cases[] = {
      {"/data/feed.zip", false, "open", std::nullopt, "local", "personal_only"},
      {other, true, std::nullopt, std::nullopt, "local", "personal_only"},
      {other, true, "", std::nullopt, "local", "personal_only"},
      {other, true, "challenge", std::nullopt, "challenge", "personal_only"},
      {pub, true, "challenge", std::nullopt, "open", "personal_only"},
      {auth, true, "odpt_basic", std::nullopt, "odpt_basic", "personal_only"},
      {other, true, "open", dataset, "open", "public_allowed"},
      {other, true, "odpt_basic", dataset, "odpt_basic", "personal_only"},
  };
  // A file path is always local here, even when "open" is passed, and an empty licence counts as
  // none. The public ODPT host forces "open" over "challenge". Publication is allowed in just one
  // row, where an open licence comes together with a dataset URL; neither the open class from the
  // public host nor a dataset with odpt_basic is enough.
  for (const Case& c : cases) {
    const RouteEntry entry =
        route_from_gtfs_catalog(gtfs_row(), c.source, c.is_url, c.license, std::nullopt, c.dataset);
    EXPECT_EQ(entry["license_class"], c.expected_class) << c.source;
    EXPECT_EQ(entry["publication_policy"], c.expected_policy) << c.source;
    // The source is stored under exactly one of two members: path for a file, feed_url for a URL.
    EXPECT_EQ(entry.contains("path"), !c.is_url);
    EXPECT_EQ(entry.contains("feed_url"), c.is_url);
    EXPECT_EQ(entry.contains("odpt_dataset_url"), c.dataset.has_value());
    if (c.expected_class != "challenge" && c.expected_class != "odpt_basic") expect_valid_in_document(entry);
  }
  // Without a licence an ordinary URL falls back to local, but the authenticated host requires an
  // explicit class.
  EXPECT_EQ(failure([&] { route_from_gtfs_catalog(gtfs_row(), auth, true); }),
            "認証ODPT GTFSはodpt_basicまたはchallengeを明示してください");
  // Finding the prefix at position 0 means the message starts with it; the rest of the message is
  // left open.
  EXPECT_EQ(failure([&] {
              route_from_gtfs_catalog(gtfs_row(), other, true, "open", std::nullopt,
                                      std::string("https://example.com/dataset/x"));
            }).rfind("ODPT dataset URLが不正です: ", 0),
            0u);
}

TEST(RouteEntries, GtfsMembersAndRepositoryFeeds) {
  // The organisation ID, the feed ID and the download URL; the URL passed as the source has to
  // match the last one.
  const updater::RepositoryFeedRef feed{"minato", "chiibus", "https://api.gtfs-data.jp/v2/files/minato/chiibus.zip"};
  const RouteEntry entry =
      route_from_gtfs_catalog(gtfs_row(""), feed.download_url, true, std::nullopt, feed, std::nullopt);
  // The blank direction ID produces no direction_id member at all, and the repository IDs come at
  // the end, after feed_url.
  EXPECT_EQ(keys(entry),
            (std::vector<std::string>{"provider", "mode", "operator", "line", "station", "direction",
                                      "publication_policy", "license_class", "source", "line_id", "station_id",
                                      "feed_url", "repository_org_id", "repository_feed_id"}));
  // A repository feed is classed as open when no class is given, yet its policy stays personal, so
  // the open class alone does not permit publication.
  EXPECT_EQ(entry["license_class"], "open");
  EXPECT_EQ(entry["publication_policy"], "personal_only");
  EXPECT_EQ(entry["repository_feed_id"], "chiibus");
  // The match is exact: one added query string breaks it, and so does passing the same text as a
  // file path.
  EXPECT_EQ(failure([&] { route_from_gtfs_catalog(gtfs_row(), feed.download_url + "?x", true, {}, feed); }),
            "GTFSリポジトリfeedとURLが一致しません");
  EXPECT_EQ(failure([&] { route_from_gtfs_catalog(gtfs_row(), feed.download_url, false, {}, feed); }),
            "GTFSリポジトリfeedとURLが一致しません");
  // Leaving the class out is fine for a repository feed, but naming one other than "open" is
  // refused.
  EXPECT_EQ(failure([&] { route_from_gtfs_catalog(gtfs_row(), feed.download_url, true, "local", feed); }),
            "GTFSリポジトリfeedのlicense_classはopenです");
  // An entry can have one registration source, so a repository feed and an ODPT dataset URL
  // exclude each other.
  EXPECT_EQ(failure([&] {
              route_from_gtfs_catalog(gtfs_row(), feed.download_url, true, {}, feed,
                                      std::string("https://ckan.odpt.org/dataset/x"));
            }),
            "GTFS登録元を複数指定できません");
}

TEST(RouteEntries, JrEastAndTokyoMetro) {
  // The fields are given by position, station before line, whereas the saved entry puts line
  // before station.
  const RouteEntry jr = route_from_jreast(
      {"新宿", "山手線", "渋谷・品川方面", "https://timetables.jreast.co.jp/2503/timetable/list0866.html"});
  // Comparing the dumped text pins the values, the member order and the absence of other members
  // all at once.
  EXPECT_EQ(
      jr.dump(),
      R"({"provider":"jreast","mode":"rail","operator":"JR東日本","line":"山手線","station":"新宿",)"
      R"("direction":"渋谷・品川方面","publication_policy":"personal_only","license_class":"local",)"
      R"("source":"JREastWeb","station_page_url":"https://timetables.jreast.co.jp/2503/timetable/list0866.html"})");
  // Here the line comes before the station, and the direction ID "A" before its display name. The
  // station code and that letter end up as station_id and direction_id.
  const RouteEntry metro = route_from_tokyometro(
      {"有楽町線", "豊洲", "Y22", "https://www.tokyometro.jp/station/pdf/timetable/Y22_A.pdf", "A", "新木場方面"});
  EXPECT_EQ(metro.dump(),
            R"({"provider":"tokyometro","mode":"rail","operator":"東京メトロ","line":"有楽町線","station":"豊洲",)"
            R"("direction":"新木場方面","publication_policy":"personal_only","license_class":"local",)"
            R"("source":"TokyoMetroPDF","feed_url":"https://www.tokyometro.jp/station/pdf/timetable/Y22_A.pdf",)"
            R"("station_id":"Y22","direction_id":"A"})");
}

TEST(RouteEntries, ChallengeOptInFollowsTheRoutes) {
  updater::EntriesDocument document = new_document();
  // Only license_class is set, as the flag depends on no other member of a route.
  document["routes"].push_back({{"license_class", "challenge"}});
  updater::sync_challenge_opt_in(document);
  EXPECT_EQ(document["challenge_opt_in"], true);
  EXPECT_EQ(std::distance(document.begin(), document.find("challenge_opt_in")), 7);  // kept in place
  // The flag must also be cleared once no challenge route remains, and an element that is not an
  // object must be passed over without an error.
  document["routes"] = updater::EntriesDocument::array({{{"license_class", "open"}}, "text"});
  updater::sync_challenge_opt_in(document);
  EXPECT_EQ(document["challenge_opt_in"], false);

  updater::EntriesDocument bare = {{"routes", "not an array"}};
  // When routes is a string there is nothing to scan, so the flag becomes false. It was missing
  // from this document and is therefore appended at the end.
  bare["routes"] = "x";
  updater::sync_challenge_opt_in(bare);
  EXPECT_EQ(bare.back(), false);
  EXPECT_EQ(std::prev(bare.end()).key(), "challenge_opt_in");
  // A document with no routes member at all still receives the flag.
  updater::EntriesDocument empty = updater::EntriesDocument::object();
  updater::sync_challenge_opt_in(empty);
  EXPECT_EQ(empty.dump(), R"({"challenge_opt_in":false})");
}

}  // namespace
}  // namespace kivanto
