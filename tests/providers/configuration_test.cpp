/*
 * Checks how a configuration document becomes typed settings, and that a broken rule raises the
 * expected error type and text. Most cases start from a valid route entry, change or drop a key,
 * wrap the entry as the one route of a document and parse it against the folder "/base". Refusals
 * sit in tables that one loop works through, while accepted entries are read back field by field.
 * The later tests load real files through symbolic links and use parsed routes as hash map keys.
 * Tests share constants only, so they need no particular order.
 */
#include "providers/configuration.hpp"

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;

// This is the stored form of the address: the JR East test passes it with a leading space and an
// upper-case host and expects exactly this text back.
const std::string STATION_PAGE = "https://timetables.jreast.co.jp/timetable/list0866.html";
// The G01 in the file name has to agree with the station_id that route() gives a tokyometro entry.
// With station_id G02 the same URL is refused as another station's PDF.
const std::string METRO_PDF = "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf";
// The path names org1 and feed1, the ids that the GTFS test puts beside it. Change them together:
// the same URL is refused once repository_feed_id says feed2.
const std::string REPOSITORY_URL =
    "https://api.gtfs-data.jp/v2/organizations/org1/feeds/feed1/files/"
    "feed.zip?uid=01234567-89ab-cdef-0123-456789abcdef";
// Lower-case host and no closing slash, because that is how the parser stores a dataset page. The
// GTFS test passes CKAN and a closing slash and expects this value.
const std::string DATASET_URL = "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei";
// The host is neither of the ODPT hosts, so the licence rules tied to those do not apply and a
// gtfs entry passes with the default open licence.
const std::string FEED_URL = "https://example.com/gtfs/feed.zip";

// A valid entry of each provider; cases change one thing about it.
Json route(const std::string& provider) {
  // These six keys are common to the providers. A name that matches no branch below gets them
  // alone, without any provider settings.
  Json entry = {{"provider", provider}, {"mode", "rail"},    {"operator", "東京メトロ"},
                {"line", "銀座線"},     {"station", "渋谷"}, {"direction", "浅草方面"}};
  if (provider == "csv") {
    // A relative path, so an accepted csv route also shows the base folder being put in front:
    // "/base" gives /base/ginza.csv.
    entry["path"] = "ginza.csv";
  } else if (provider == "odpt") {
    entry["station_id"] = "odpt.Station:TokyoMetro.Ginza.Shibuya";
    entry["direction_id"] = "odpt.RailDirection:TokyoMetro.Asakusa";
  } else if (provider == "gtfs") {
    entry["mode"] = "bus";
    // A gtfs entry must have exactly one of path and feed_url. Cases about a local file therefore
    // remove this key before they add a path.
    entry["feed_url"] = FEED_URL;
    entry["line_id"] = "R1";
    entry["station_id"] = "S1";
  } else if (provider == "jreast") {
    // Has to be written out: a missing license_class means open, which both JR East and Tokyo
    // Metro routes refuse.
    entry["license_class"] = "local";
    entry["station_page_url"] = STATION_PAGE;
  } else if (provider == "tokyometro") {
    entry["license_class"] = "local";
    entry["station_id"] = "G01";
    entry["direction_id"] = "A";
    entry["feed_url"] = METRO_PDF;
  }
  return entry;
}

// Takes the entry by value, so the caller's fixture stays unchanged and can serve many cases. A
// key that exists is replaced whole, and a null in changes is stored as a null. That is not the
// same as a missing key, and several rules below treat the two differently.
Json with(Json value, const Json& changes) {
  for (const auto& item : changes.items()) value[item.key()] = item.value();
  return value;
}

// The counterpart of with() for keys that must be truly absent. Setting a key to null does not
// replace this, because jreast refuses even a null feed_url while accepting an entry that has
// none.
Json without(Json value, const std::string& key) {
  value.erase(key);
  return value;
}

// The entry becomes the only route, which is why the expected messages say routes[0]. Top-level
// settings such as profile go in through top, and a routes key there would be overwritten.
Json document_of(const Json& entry, const Json& top = Json::object()) {
  return with(top, {{"routes", Json::array({entry})}});
}

// Says which exception type a case expects, so that a right message thrown as the wrong type still
// fails.
enum class Kind { validation, provider };

struct FailCase {
  std::string name;
  Json document;
  std::string message;
  // Validation errors are the usual outcome, so cases leave this out. Only the repository
  // identifier and repository URL cases name provider.
  Kind kind = Kind::validation;
};

// Each case has to throw. A document that parses is recorded as a failure and the loop goes on, so
// one run reports all wrong cases. An exception of a third type is not caught here and ends the
// calling test.
void expect_failures(const std::vector<FailCase>& cases) {
  for (const FailCase& c : cases) {
    // Adds the case name to failures reported during this turn of the loop. Without it they would
    // all point at the same lines below.
    SCOPED_TRACE(c.name);
    try {
      (void)parse_config(c.document, "/base");
      ADD_FAILURE() << "parsed, expected: " << c.message;
    } catch (const ProviderError& error) {
      EXPECT_EQ(c.kind, Kind::provider) << error.what();
      // The message is a std::string, so this compares the characters and not the pointer that
      // what() returns. The whole text has to match, including the route index.
      EXPECT_EQ(error.what(), c.message);
    } catch (const ValidationError& error) {
      EXPECT_EQ(c.kind, Kind::validation) << error.what();
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// For entries that should be accepted. A refusal throws out of here and fails the calling test,
// with no handler needed in between.
RouteConfig parse_route(const Json& entry, const Json& top = Json::object()) {
  const Config config = parse_config(document_of(entry, top), "/base");
  // ASSERT_EQ cannot be used in a function that returns a value. The checked at(0) below covers
  // the empty case instead, by throwing rather than reading past the end.
  EXPECT_EQ(config.routes.size(), 1u);
  return config.routes.at(0);
}

// Every top-level key is optional, routes included. The default holiday cache is a relative path
// too, so it lands under the given base folder.
TEST(ConfigTopLevel, EmptyDocumentTakesEveryDefault) {
  const Config config = parse_config(Json::object(), "/base/dir");
  EXPECT_EQ(config.timezone, "Asia/Tokyo");
  EXPECT_EQ(config.timeout, 20);
  EXPECT_EQ(config.profile, Profile::personal);
  EXPECT_EQ(config.holiday_url, "https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv");
  EXPECT_EQ(config.holiday_cache, fs::path("/base/dir/.tmp/holidays.csv"));
  EXPECT_EQ(config.odpt_token_env, "ODPT_CONSUMER_KEY");
  EXPECT_FALSE(config.challenge_opt_in);
  EXPECT_TRUE(config.routes.empty());
}

// Texts are trimmed of plain spaces, tabs and the ideographic space U+3000 before they are judged.
// That is why " public" is accepted here, while "Public" is refused in the next test.
TEST(ConfigTopLevel, ReadsAndTrimsEveryKey) {
  const Json document = {{"version", 1},
                         {"timezone", "\u3000Asia/Tokyo "},
                         {"timeout", 120},
                         {"profile", " public"},
                         {"holiday_url", "https://example.org/holidays.csv//"},
                         {"holiday_cache", "/var/cache/holidays.csv"},
                         {"odpt_token_env", "\tMY_TOKEN_1\u3000"},
                         {"challenge_opt_in", true},
                         {"routes", Json::array()}};
  const Config config = parse_config(document, "/base");
  EXPECT_EQ(config.timezone, "Asia/Tokyo");
  EXPECT_EQ(config.timeout, 120);
  EXPECT_EQ(config.profile, Profile::public_build);
  // Both closing slashes are gone, not just one.
  EXPECT_EQ(config.holiday_url, "https://example.org/holidays.csv");
  EXPECT_EQ(config.holiday_cache, fs::path("/var/cache/holidays.csv"));
  EXPECT_EQ(config.odpt_token_env, "MY_TOKEN_1");
  EXPECT_TRUE(config.challenge_opt_in);
  // The lower end of the timeout range; 120 above is the upper end. A version of 1.0 counts as 1,
  // whereas a timeout of 20.0 is refused in the next test, since only the timeout insists on an
  // integer type.
  EXPECT_EQ(parse_config(Json{{"timeout", 1}, {"version", 1.0}}).timeout, 1);
  // One underscore and 127 letters make 128 characters, the longest name accepted. The table below
  // refuses 129.
  EXPECT_EQ(parse_config(Json{{"odpt_token_env", "_" + std::string(127, 'a')}}).odpt_token_env.size(), 128u);
}

// At this level a null is not a way to ask for the default: each key given as null is refused with
// its type message. JSON true does not pass as the number 1 for version or timeout, nor does 1
// pass as true for challenge_opt_in.
TEST(ConfigTopLevel, RefusesEachKeyWithItsMessage) {
  const std::string timeout = "timeout must be an integer from 1 through 120";
  // The limits are tested from just outside: 0 and 121 for the timeout, 129 characters for the
  // token name, 16 routes. The huge timeout is the largest unsigned 64-bit value, which does not
  // fit a signed integer and has to be refused rather than wrapped.
  const std::vector<FailCase> cases = {
      {"not an object", Json::array(), "config must be an object"},
      {"null document", Json(), "config must be an object"},
      {"unknown keys sorted", {{"zeta", 1}, {"alpha", 2}, {"timeout", 5}}, "unknown config keys: alpha, zeta"},
      {"version 2", {{"version", 2}}, "config.version must be 1"},
      {"version text", {{"version", "1"}}, "config.version must be 1"},
      {"version true", {{"version", true}}, "config.version must be 1"},
      {"version null", {{"version", nullptr}}, "config.version must be 1"},
      {"other time zone", {{"timezone", "Asia/Seoul"}}, "v1 supports only Asia/Tokyo"},
      {"time zone null", {{"timezone", nullptr}}, "timezone must be text"},
      {"time zone blank", {{"timezone", "\u3000"}}, "timezone is empty or contains NUL"},
      {"timeout 0", {{"timeout", 0}}, timeout},
      {"timeout 121", {{"timeout", 121}}, timeout},
      {"timeout 20.0", {{"timeout", 20.0}}, timeout},
      {"timeout true", {{"timeout", true}}, timeout},
      {"timeout text", {{"timeout", "20"}}, timeout},
      {"timeout null", {{"timeout", nullptr}}, timeout},
      {"timeout huge", {{"timeout", 18446744073709551615ULL}}, timeout},
      {"profile", {{"profile", "Public"}}, "profile must be personal or public"},
      {"profile null", {{"profile", nullptr}}, "profile must be text"},
      {"holiday URL plain HTTP", {{"holiday_url", "http://example.org/h.csv"}}, "holiday_url must be an HTTPS URL"},
      {"holiday URL null", {{"holiday_url", nullptr}}, "holiday_url must be text"},
      {"holiday cache number", {{"holiday_cache", 5}}, "holiday_cache must be text"},
      {"holiday cache null", {{"holiday_cache", nullptr}}, "holiday_cache must be text"},
      {"token variable with dash",
       {{"odpt_token_env", "ODPT-KEY"}},
       "odpt_token_env is not an environment variable name"},
      {"token variable digit first",
       {{"odpt_token_env", "1KEY"}},
       "odpt_token_env is not an environment variable name"},
      {"token variable too long",
       {{"odpt_token_env", std::string(129, 'A')}},
       "odpt_token_env is not an environment variable name"},
      {"token variable null", {{"odpt_token_env", nullptr}}, "odpt_token_env must be text"},
      {"opt-in as number", {{"challenge_opt_in", 1}}, "challenge_opt_in must be true or false"},
      {"opt-in null", {{"challenge_opt_in", nullptr}}, "challenge_opt_in must be true or false"},
      {"routes object", {{"routes", Json::object()}}, "routes must be an array"},
      {"routes null", {{"routes", nullptr}}, "routes must be an array"},
      {"16 routes",
       {{"routes", Json(std::vector<Json>(16, route("csv")))}},
       "routes cannot contain more than 15 entries"},
      // Checks run in document order: the time zone is judged before the timeout.
      {"first failing check wins", {{"timeout", 0}, {"timezone", "UTC"}}, "v1 supports only Asia/Tokyo"},
  };
  expect_failures(cases);
  // Fifteen is the last accepted count. The entries are identical, so this also shows that
  // duplicate routes are kept and not merged or refused.
  EXPECT_EQ(parse_config(Json{{"routes", Json(std::vector<Json>(15, route("csv")))}}).routes.size(), 15u);
}

// These rules hold before or across the provider-specific ones, so most cases use csv, which needs
// the fewest extra settings.
TEST(ConfigRoute, RefusesCommonRuleBreaks) {
  const Json csv = route("csv");
  // Given as top-level settings where a challenge route must get past the opt-in rule, so that the
  // personal_only rule is the one that fails.
  const Json opt_in = {{"challenge_opt_in", true}};
  // A few cases depend on defaults or order. A csv entry without a policy becomes personal_only,
  // hence the refusal in a public build. One repository id alone gets the message about the pair,
  // even on csv; both ids on csv get the provider message in a later test. The NUL text gives its
  // length of 3, since a plain literal would stop at "a".
  const std::vector<FailCase> cases = {
      {"entry not an object", {{"routes", {csv, "csv"}}}, "routes[1] must be an object"},
      {"unknown keys sorted", document_of(with(csv, {{"zz", 1}, {"color", "red"}})),
       "routes[0] has unknown keys: color, zz"},
      {"provider missing", document_of(without(csv, "provider")), "routes[0].provider must be text"},
      {"provider null", document_of(with(csv, {{"provider", nullptr}})), "routes[0].provider must be text"},
      {"provider unknown", document_of(with(csv, {{"provider", "CSV"}})), "routes[0].provider is unsupported"},
      {"mode capitalised", document_of(with(csv, {{"mode", "Rail"}})), "routes[0].mode must be rail or bus"},
      {"operator missing", document_of(without(csv, "operator")), "routes[0].operator must be text"},
      {"line null", document_of(with(csv, {{"line", nullptr}})), "routes[0].line must be text"},
      {"station blank", document_of(with(csv, {{"station", " \u3000 "}})),
       "routes[0].station is empty or contains NUL"},
      {"direction with NUL", document_of(with(csv, {{"direction", std::string("a\0b", 3)}})),
       "routes[0].direction is empty or contains NUL"},
      {"policy unknown", document_of(with(csv, {{"publication_policy", "public"}})),
       "routes[0].publication_policy is unsupported"},
      {"policy null", document_of(with(csv, {{"publication_policy", nullptr}})),
       "routes[0].publication_policy must be text"},
      {"default policy in a public build", document_of(csv, {{"profile", "public"}}),
       "routes[0] is personal_only in a public build"},
      {"source null", document_of(with(csv, {{"source", nullptr}})), "routes[0].source must be text"},
      {"licence unknown", document_of(with(csv, {{"license_class", "cc-by"}})),
       "routes[0].license_class is unsupported"},
      {"licence null", document_of(with(csv, {{"license_class", nullptr}})), "routes[0].license_class must be text"},
      {"challenge without opt-in", document_of(with(csv, {{"license_class", "challenge"}})),
       "challenge routes require challenge_opt_in"},
      {"challenge not personal",
       document_of(with(csv, {{"license_class", "challenge"}, {"publication_policy", "public_allowed"}}), opt_in),
       "challenge routes must be personal_only"},
      {"odpt_basic not personal",
       document_of(with(csv, {{"license_class", "odpt_basic"}, {"publication_policy", "public_allowed"}})),
       "odpt_basic routes must be personal_only"},
      {"token variable invalid", document_of(with(csv, {{"token_env", "MY-TOKEN"}})), "routes[0].token_env is invalid"},
      {"operator id empty", document_of(with(csv, {{"operator_id", ""}})),
       "routes[0].operator_id is empty or contains NUL"},
      {"station id number", document_of(with(csv, {{"station_id", 5}})), "routes[0].station_id must be text"},
      {"only one repository id", document_of(with(csv, {{"repository_org_id", "org1"}})),
       "routes[0] needs both repository_org_id and repository_feed_id"},
      {"unsafe repository id",
       document_of(with(route("gtfs"), {{"repository_org_id", "org/1"}, {"repository_feed_id", "feed1"}})),
       "routes[0].repository_org_id is not a safe repository identifier", Kind::provider},
      {"station page off JR East", document_of(with(csv, {{"station_page_url", STATION_PAGE}})),
       "routes[0] station_page_url requires provider jreast"},
      {"dataset off GTFS", document_of(with(csv, {{"odpt_dataset_url", DATASET_URL}})),
       "routes[0] odpt_dataset_url requires provider gtfs"},
      {"GTFS source with ODPT prefix", document_of(with(route("gtfs"), {{"source", "ODPT-X"}})),
       "routes[0].source must start with GTFS"},
      {"CSV source", document_of(with(csv, {{"source", "GTFS"}})), "routes[0].source must start with CSV"},
      {"later entry named by index",
       {{"routes", {csv, csv, with(csv, {{"mode", "ship"}})}}},
       "routes[2].mode must be rail or bus"},
  };
  expect_failures(cases);
}

// Shows what is stored when keys are left out, null or padded with spaces.
TEST(ConfigRoute, FillsDefaultsAndTrimsTexts) {
  const RouteConfig csv = parse_route(with(route("csv"), {{"mode", " rail\u3000"},
                                                          {"station", "\u3000渋谷\u3000"},
                                                          {"token_env", " CSV_TOKEN "},
                                                          {"station_id", nullptr},
                                                          {"feed_url", "ignored, never read"}}));
  EXPECT_EQ(csv.provider, Provider::csv);
  EXPECT_EQ(csv.mode, Mode::rail);
  EXPECT_EQ(csv.operator_name, "東京メトロ");
  EXPECT_EQ(csv.station, "渋谷");
  EXPECT_EQ(csv.publication_policy, PublicationPolicy::personal_only);
  EXPECT_EQ(csv.source, "CSV");
  EXPECT_EQ(csv.license_class, LicenceClass::open);
  EXPECT_EQ(csv.token_env, "CSV_TOKEN");
  // A null optional id is read as absent, unlike a null station or source, which is refused.
  EXPECT_EQ(csv.station_id, std::nullopt);
  // csv takes no feed_url and does not look at its value, so text that is no URL causes no error
  // and leaves the field empty.
  EXPECT_EQ(csv.feed_url, std::nullopt);
  EXPECT_EQ(csv.api_base, std::nullopt);
  EXPECT_EQ(csv.path, fs::path("/base/ginza.csv"));

  // The prefix rule ignores case, and the text is stored as written: gtfs-toei passes as starting
  // with GTFS and is not turned into capitals.
  EXPECT_EQ(parse_route(with(route("gtfs"), {{"source", "gtfs-toei"}})).source, "gtfs-toei");
  // The public profile accepts a route only when its policy is stated, because the default is the
  // one it refuses.
  const RouteConfig public_route =
      parse_route(with(route("csv"), {{"publication_policy", "public_allowed"}}), {{"profile", "public"}});
  EXPECT_EQ(public_route.publication_policy, PublicationPolicy::public_allowed);
}

// csv needs only a path. For odpt the API base and the licence have to agree: the public base goes
// with open, the authenticated base with odpt_basic or challenge.
TEST(ConfigProviders, CsvAndOdptRules) {
  const Json csv = route("csv");
  const Json odpt = route("odpt");
  const std::string public_base(ODPT_PUBLIC_BASE);
  const std::string auth_base(ODPT_AUTH_BASE);
  // A null direction_id counts as missing and gets the same message as an absent station_id. A
  // null api_base does not fall back to the public base but fails as not being text. The base is
  // matched by its exact spelling, so a host in capitals is refused here, although other providers
  // accept capitals in their URLs.
  const std::vector<FailCase> cases = {
      {"csv with repository", document_of(with(csv, {{"repository_org_id", "o"}, {"repository_feed_id", "f"}})),
       "routes[0] repository IDs require provider gtfs"},
      {"csv without path", document_of(without(csv, "path")), "routes[0].path must be text"},
      {"csv path null", document_of(with(csv, {{"path", nullptr}})), "routes[0].path must be text"},
      {"odpt with repository", document_of(with(odpt, {{"repository_org_id", "o"}, {"repository_feed_id", "f"}})),
       "routes[0] repository IDs require provider gtfs"},
      {"odpt base null", document_of(with(odpt, {{"api_base", nullptr}})), "routes[0].api_base must be text"},
      {"odpt base plain HTTP", document_of(with(odpt, {{"api_base", "http://api-public.odpt.org/api/v4"}})),
       "routes[0].api_base must be an HTTPS URL"},
      {"odpt without station", document_of(without(odpt, "station_id")), "routes[0] needs station_id and direction_id"},
      {"odpt direction null", document_of(with(odpt, {{"direction_id", nullptr}})),
       "routes[0] needs station_id and direction_id"},
      {"odpt base in capitals", document_of(with(odpt, {{"api_base", "https://API-PUBLIC.ODPT.ORG/api/v4"}})),
       "routes[0].api_base must be the ODPT public or auth base"},
      {"odpt other host", document_of(with(odpt, {{"api_base", "https://example.com/api/v4"}})),
       "routes[0].api_base must be the ODPT public or auth base"},
      {"public base with basic licence", document_of(with(odpt, {{"license_class", "odpt_basic"}})),
       "routes[0] public ODPT routes must use license_class open"},
      {"auth base with open licence", document_of(with(odpt, {{"api_base", auth_base}})),
       "routes[0] authenticated ODPT routes need odpt_basic or challenge"},
      {"auth base with local licence", document_of(with(odpt, {{"api_base", auth_base}, {"license_class", "local"}})),
       "routes[0] authenticated ODPT routes need odpt_basic or challenge"},
  };
  expect_failures(cases);

  // Without an api_base the public base is filled in, which is also why the default open licence
  // fits.
  const RouteConfig by_default = parse_route(odpt);
  EXPECT_EQ(by_default.api_base, public_base);
  EXPECT_EQ(by_default.path, std::nullopt);
  // One closing slash is removed before the base is compared, so this spelling matches and is
  // stored without it.
  EXPECT_EQ(parse_route(with(odpt, {{"api_base", public_base + "/"}})).api_base, public_base);
  // Needs three settings at once: the authenticated base, a licence that fits it and the top-level
  // opt-in. The policy is left out because its default, personal_only, is what challenge requires.
  const RouteConfig authenticated =
      parse_route(with(odpt, {{"api_base", auth_base}, {"license_class", "challenge"}}), {{"challenge_opt_in", true}});
  EXPECT_EQ(authenticated.api_base, auth_base);
  EXPECT_EQ(authenticated.license_class, LicenceClass::challenge);
}

// Both providers accept only rail, personal_only and local, and refuse keys that belong to other
// providers.
TEST(ConfigProviders, JrEastAndTokyoMetroRules) {
  const Json jr = route("jreast");
  const Json metro = route("tokyometro");
  // For these foreign keys presence is what counts, not the value. A null feed_url or api_base on
  // a JR East route is refused just as a filled one would be, and so is a null path on a Tokyo
  // Metro route.
  const std::string unrelated_jr = "routes[0] JR East route has unrelated provider fields";
  const std::string unrelated_metro = "routes[0] Tokyo Metro route has unrelated provider fields";
  // The text after this prefix is the reason from the timetable check, so the cases add only their
  // own ending.
  const std::string metro_invalid = "routes[0] Tokyo Metro timetable setting is invalid: ";
  // The tokyometro feed_url separates two failures: null is the same as missing and gives "needs
  // feed_url", while the number 5 gives "must be text". For the JR East page, list86 is refused
  // although list0866 passes.
  const std::vector<FailCase> cases = {
      {"JR East bus", document_of(with(jr, {{"mode", "bus"}})), "routes[0] JR East timetable routes must be rail"},
      {"JR East public policy", document_of(with(jr, {{"publication_policy", "public_allowed"}})),
       "routes[0] JR East timetable routes must be personal_only"},
      {"JR East open licence", document_of(without(jr, "license_class")),
       "routes[0] JR East timetable routes must use license_class local"},
      {"JR East without page", document_of(without(jr, "station_page_url")), "routes[0] needs station_page_url"},
      {"JR East feed_url null", document_of(with(jr, {{"feed_url", nullptr}})), unrelated_jr},
      {"JR East path", document_of(with(jr, {{"path", "x.csv"}})), unrelated_jr},
      {"JR East api_base null", document_of(with(jr, {{"api_base", nullptr}})), unrelated_jr},
      {"JR East line id", document_of(with(jr, {{"line_id", "L"}})), unrelated_jr},
      {"JR East token variable", document_of(with(jr, {{"token_env", "T"}})), unrelated_jr},
      {"JR East bad page",
       document_of(with(jr, {{"station_page_url", "https://timetables.jreast.co.jp/timetable/list86.html"}})),
       "routes[0].station_page_url is invalid: station page URL is not a stable station timetable page"},
      {"metro bus", document_of(with(metro, {{"mode", "bus"}})),
       "routes[0] Tokyo Metro public timetable routes must be rail"},
      {"metro public policy", document_of(with(metro, {{"publication_policy", "public_allowed"}})),
       "routes[0] Tokyo Metro public timetable routes must be personal_only"},
      {"metro odpt_basic licence", document_of(with(metro, {{"license_class", "odpt_basic"}})),
       "routes[0] Tokyo Metro public timetable routes must use license_class local"},
      {"metro without direction", document_of(without(metro, "direction_id")),
       "routes[0] needs station_id and direction_id"},
      {"metro without feed", document_of(without(metro, "feed_url")), "routes[0] needs feed_url"},
      {"metro feed null", document_of(with(metro, {{"feed_url", nullptr}})), "routes[0] needs feed_url"},
      {"metro path null", document_of(with(metro, {{"path", nullptr}})), unrelated_metro},
      {"metro operator id", document_of(with(metro, {{"operator_id", "odpt.Operator:TokyoMetro"}})), unrelated_metro},
      {"metro unknown code", document_of(with(metro, {{"station_id", "X01"}})),
       metro_invalid + "station numbering is not a supported Tokyo Metro code"},
      {"metro direction C", document_of(with(metro, {{"direction_id", "C"}})),
       metro_invalid + "direction_id must be A or B"},
      {"metro feed number", document_of(with(metro, {{"feed_url", 5}})), "routes[0].feed_url must be text"},
      {"metro other station's PDF", document_of(with(metro, {{"station_id", "G02"}})),
       metro_invalid + "PDF URL belongs to a different station numbering"},
      {"metro PDF elsewhere", document_of(with(metro, {{"feed_url", "https://example.com/G01.pdf"}})),
       metro_invalid + "PDF URL is not an official timetable PDF URL"},
  };
  expect_failures(cases);

  // The space is trimmed and the host is turned to lower case before the address is stored.
  const RouteConfig jr_route =
      parse_route(with(jr, {{"station_page_url", " https://TIMETABLES.jreast.co.jp/timetable/list0866.html"}}));
  EXPECT_EQ(jr_route.station_page_url, STATION_PAGE);
  EXPECT_EQ(jr_route.feed_url, std::nullopt);
  const RouteConfig metro_route = parse_route(metro);
  EXPECT_EQ(metro_route.station_id, "G01");
  EXPECT_EQ(metro_route.direction_id, "A");
  EXPECT_EQ(metro_route.feed_url, METRO_PDF);
  EXPECT_EQ(metro_route.license_class, LicenceClass::local);
}

// A gtfs route takes its data from a local path or a feed_url. Repository ids or a dataset page
// may go with the feed_url, but not both together.
TEST(ConfigProviders, GtfsRules) {
  const Json gtfs = route("gtfs");
  // An accepted repository route: the ids and the URL name the same organisation and feed. The
  // refusals below spoil one of these at a time.
  const Json repository =
      with(gtfs, {{"repository_org_id", "org1"}, {"repository_feed_id", "feed1"}, {"feed_url", REPOSITORY_URL}});
  // Keeps the feed_url from route(), which is on another host than the dataset page. The two are
  // not required to match.
  const Json catalogue = with(gtfs, {{"odpt_dataset_url", DATASET_URL}});
  // The capitals in the host are deliberate: the authenticated host must be recognised without
  // regard to case, or the licence rule would be skipped.
  const std::string auth_feed = "https://API.odpt.org/api/v4/files/odpt/Feed.zip";
  const std::string public_feed = "https://api-public.odpt.org/api/v4/files/Toei/data/Toei-Bus-GTFS.zip";
  // The key api_base is also accepted here as an older name for feed_url, so giving both is an
  // error. A null feed_url counts as absent, which leaves that case with no source at all. A
  // repository URL that names other ids raises ProviderError, while the licence and path rules of
  // the same routes raise ValidationError.
  const std::vector<FailCase> cases = {
      {"path number", document_of(with(without(gtfs, "feed_url"), {{"path", 5}})), "routes[0].path must be text"},
      {"feed with fragment", document_of(with(gtfs, {{"feed_url", FEED_URL + "#x"}})),
       "routes[0].feed_url cannot contain a fragment"},
      {"feed with credentials", document_of(with(gtfs, {{"feed_url", FEED_URL + "?acl:consumerKey=abc"}})),
       "routes[0].feed_url cannot contain credentials; use token_env/Windows Credential Manager"},
      {"old base plain HTTP", document_of(with(without(gtfs, "feed_url"), {{"api_base", "http://example.com/f.zip"}})),
       "routes[0].api_base must be an HTTPS URL"},
      {"feed and old base", document_of(with(gtfs, {{"api_base", FEED_URL}})),
       "routes[0] cannot use both feed_url and api_base"},
      {"path and feed", document_of(with(gtfs, {{"path", "feed.zip"}})),
       "routes[0] needs exactly one of path or feed_url"},
      {"neither path nor feed", document_of(with(gtfs, {{"feed_url", nullptr}})),
       "routes[0] needs exactly one of path or feed_url"},
      {"without line id", document_of(without(gtfs, "line_id")), "routes[0] needs line_id and station_id"},
      {"direction 2", document_of(with(gtfs, {{"direction_id", "2"}})), "routes[0].direction_id must be 0 or 1"},
      {"auth host with open licence", document_of(with(gtfs, {{"feed_url", auth_feed}})),
       "routes[0] authenticated ODPT GTFS needs odpt_basic or challenge"},
      {"public host with basic licence",
       document_of(with(gtfs, {{"feed_url", public_feed}, {"license_class", "odpt_basic"}})),
       "routes[0] public ODPT GTFS must use license_class open"},
      {"repository with path", document_of(with(without(repository, "feed_url"), {{"path", "feed.zip"}})),
       "routes[0] repository routes require feed_url, not path"},
      {"repository with foreign feed", document_of(with(repository, {{"feed_url", FEED_URL}})),
       "routes[0].feed_url is not an official UID resource URL", Kind::provider},
      {"repository for other ids", document_of(with(repository, {{"repository_feed_id", "feed2"}})),
       "routes[0].feed_url is not an official UID resource URL", Kind::provider},
      {"repository with local licence", document_of(with(repository, {{"license_class", "local"}})),
       "routes[0] repository routes must use license_class open"},
      {"catalogue with path", document_of(with(without(catalogue, "feed_url"), {{"path", "feed.zip"}})),
       "routes[0] ODPT catalogue routes require only feed_url"},
      {"catalogue with repository", document_of(with(repository, {{"odpt_dataset_url", DATASET_URL}})),
       "routes[0] ODPT catalogue routes require only feed_url"},
      {"catalogue page elsewhere",
       document_of(with(catalogue, {{"odpt_dataset_url", "https://example.com/dataset/x"}})),
       "routes[0].odpt_dataset_url is invalid: dataset URL is not an ODPT catalogue HTTPS URL"},
      {"catalogue with local licence", document_of(with(catalogue, {{"license_class", "local"}})),
       "routes[0] ODPT catalogue routes need open or odpt_basic"},
  };
  expect_failures(cases);

  // The older key is moved over: its value ends up in feed_url without the closing slash, and
  // api_base stays empty, so later code has one field to read.
  const RouteConfig old_name = parse_route(with(without(gtfs, "feed_url"), {{"api_base", FEED_URL + "/"}}));
  EXPECT_EQ(old_name.feed_url, FEED_URL);
  EXPECT_EQ(old_name.api_base, std::nullopt);
  // A local file also goes below the base folder. The direction is kept as the text "1", not as a
  // number.
  const RouteConfig local =
      parse_route(with(without(gtfs, "feed_url"), {{"path", "feeds/toei.zip"}, {"direction_id", "1"}}));
  EXPECT_EQ(local.path, fs::path("/base/feeds/toei.zip"));
  EXPECT_EQ(local.direction_id, "1");
  // Unlike the JR East page and the dataset page, a feed address keeps the capitals it was written
  // with, even though its host was matched without regard to case.
  EXPECT_EQ(parse_route(with(gtfs, {{"feed_url", auth_feed}, {"license_class", "odpt_basic"}})).feed_url, auth_feed);
  const RouteConfig followed = parse_route(repository);
  EXPECT_EQ(followed.feed_url, REPOSITORY_URL);
  EXPECT_EQ(followed.repository_org_id, "org1");
  EXPECT_EQ(followed.repository_feed_id, "feed1");
  // The host becomes lower case and the closing slash goes, so different spellings of one dataset
  // page are stored alike.
  const RouteConfig from_catalogue =
      parse_route(with(catalogue, {{"odpt_dataset_url", "https://CKAN.odpt.org/dataset/b_bus_gtfs_jp-toei/"}}));
  EXPECT_EQ(from_catalogue.odpt_dataset_url, DATASET_URL);
}

// The rule is the same for the holiday cache and for route files.
TEST(ConfigPaths, RelativePathsFollowTheBaseAbsoluteOnesStay) {
  const Json document = {
      {"holiday_cache", "cache/h.csv"},
      {"routes",
       {with(route("csv"), {{"path", "../t/ginza.csv"}}), with(route("csv"), {{"path", "/srv/t/hibiya.csv"}})}}};
  const Config config = parse_config(document, "/home/user/kivanto");
  EXPECT_EQ(config.holiday_cache, fs::path("/home/user/kivanto/cache/h.csv"));
  // The ".." stays in the path. Paths compare by their text, so a parser that shortened this to
  // /home/user/t/ginza.csv would fail here.
  EXPECT_EQ(config.routes[0].path, fs::path("/home/user/kivanto/../t/ginza.csv"));
  EXPECT_EQ(config.routes[1].path, fs::path("/srv/t/hibiya.csv"));
  // Without a base directory the paths stay as written.
  const Config here = parse_config(document);
  EXPECT_EQ(here.holiday_cache, fs::path("cache/h.csv"));
  EXPECT_EQ(here.routes[0].path, fs::path("../t/ginza.csv"));
}

// Loading takes the base folder from the file's location instead of from an argument. Here the
// folder is reached through a link, and the paths have to name the real one.
TEST(ConfigFiles, LoadResolvesTheSymlinkedDirectoryOfTheFile) {
  // Inside this namespace, testing means the project's own helpers. In GoogleTest's namespace of
  // that name TempDir is a function and could not declare a variable.
  testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  testing::write_bytes(dir / "real" / "kivanto.json",
                       R"({"routes": [{"provider": "csv", "mode": "bus", "operator": "都営", "line": "都01",)"
                       R"( "station": "渋谷駅前", "direction": "新橋駅前", "path": "to01.csv"}]})");
  // The temporary folder may itself lie behind a link, so the expected side is resolved as well
  // before comparing.
  const fs::path real = fs::canonical(dir / "real");
  const Config config = load_config(dir / "link" / "kivanto.json");
  // The document sets no holiday_cache, so this shows that the default follows the resolved folder
  // too.
  EXPECT_EQ(config.holiday_cache, real / ".tmp/holidays.csv");
  // Stops the test on a wrong count, because indexing an empty vector below would be undefined.
  ASSERT_EQ(config.routes.size(), 1u);
  // The file to01.csv is never created. Loading works out where a timetable is but does not need
  // it to exist.
  EXPECT_EQ(config.routes[0].path, real / "to01.csv");
  EXPECT_EQ(config.routes[0].operator_name, "都営");
}

TEST(ConfigFiles, LoadResolvesLinksToTheFileBeforeTakingItsFolder) {
  // A linked configuration file (and a linked folder holding such a link): relative paths belong
  // to the folder the document really sits in, next to its timetables and holiday copy.
  testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "elsewhere");
  testing::write_bytes(dir / "real" / "kivanto.json",
                       R"({"holiday_cache": "h.csv", "routes": [{"provider": "csv", "mode": "bus",)"
                       R"( "operator": "都営", "line": "都01", "station": "渋谷駅前", "direction": "新橋駅前",)"
                       R"( "path": "../real/to01.csv"}]})");
  // A relative link target is read from the folder that holds the link, so "../real" starts at
  // elsewhere and leads to the real folder beside it.
  fs::create_symlink("../real/kivanto.json", dir / "elsewhere" / "linked.json");
  fs::create_directory_symlink("elsewhere", dir / "linkdir");
  const fs::path real = fs::canonical(dir / "real");
  // The first path has a link as its last part only; the second also passes through a linked
  // folder. Taking the parent folder before following the file link would give elsewhere/h.csv in
  // both cases.
  for (const fs::path& given : {dir / "elsewhere" / "linked.json", dir / "linkdir" / "linked.json"}) {
    SCOPED_TRACE(given.string());
    const Config config = load_config(given);
    EXPECT_EQ(config.holiday_cache, real / "h.csv");
    ASSERT_EQ(config.routes.size(), 1u);
    // The folder is resolved, but the path written in the document is appended as it stands, so
    // "../real" is still in the result.
    EXPECT_EQ(config.routes[0].path, real / "../real/to01.csv");
  }
}

// An error about a file has to say which one, whether it could not be opened or could not be
// parsed.
TEST(ConfigFiles, ReadFailuresNameTheFile) {
  testing::TempDir dir;
  const fs::path missing = dir / "missing.json";
  try {
    (void)load_config(missing);
    // FAIL() records the failure and returns from the test, so the second half is not run if no
    // exception comes.
    FAIL();
  } catch (const ValidationError& error) {
    // The end of the message is the system's own text for a missing file, worded here as on POSIX
    // systems.
    EXPECT_EQ(std::string(error.what()), "cannot read " + missing.string() + ": No such file or directory");
  }
  const fs::path with_bom = dir / "bom.json";
  // A UTF-8 byte order mark followed by an empty object. Without the three bytes this would be a
  // valid document, so the mark alone causes the refusal.
  testing::write_bytes(with_bom, "\xEF\xBB\xBF{}");
  try {
    (void)read_json(with_bom);
    FAIL();
  } catch (const ValidationError& error) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The parser's own explanation follows the colon and is left open.
    EXPECT_EQ(std::string(error.what()).rfind(with_bom.string() + " is not valid JSON: ", 0), 0u) << error.what();
  }
}

// Routes serve as keys of a hash map, so equality, ordering and hash have to agree on which routes
// are the same. A field missed by one of them would let two different routes share an entry.
TEST(RouteConfigValue, EqualityOrderAndHashCoverEveryField) {
  const RouteConfig base = parse_route(route("gtfs"));
  std::vector<RouteConfig> variants;
  // Works on a fresh copy of base each time, so a variant differs from it in one field only. A new
  // field of RouteConfig is covered once it gets its own call below.
  const auto vary = [&](auto change) {
    RouteConfig copy = base;
    change(copy);
    variants.push_back(copy);
  };
  vary([](RouteConfig& r) { r.provider = Provider::odpt; });
  vary([](RouteConfig& r) { r.operator_name = "x"; });
  vary([](RouteConfig& r) { r.source = "GTFS2"; });
  vary([](RouteConfig& r) { r.path = fs::path("/a"); });
  vary([](RouteConfig& r) { r.feed_url.reset(); });
  vary([](RouteConfig& r) { r.token_env = ""; });  // present but empty differs from absent
  // The base route has no direction_id, so this compares a present "0" with an absent value.
  vary([](RouteConfig& r) { r.direction_id = "0"; });
  vary([](RouteConfig& r) { r.license_class = LicenceClass::local; });
  vary([](RouteConfig& r) { r.odpt_dataset_url = DATASET_URL; });

  // Uses the default hash and equality of RouteConfig, so the map exercises both together.
  std::unordered_map<RouteConfig, int> cache;
  cache[base] = 0;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(variants[i], base);
    EXPECT_NE(variants[i] <=> base, std::strong_ordering::equal);
    // Stricter than a hash map needs, since unequal keys may share a hash. A match here would
    // suggest that the changed field is left out of the hash.
    EXPECT_NE(std::hash<RouteConfig>{}(variants[i]), std::hash<RouteConfig>{}(base));
    cache[variants[i]] = static_cast<int>(i) + 1;
  }
  // Parsed a second time rather than copied, so the checks below show that separately built routes
  // with equal values are the same key.
  RouteConfig same = parse_route(route("gtfs"));
  EXPECT_EQ(same, base);
  EXPECT_EQ(std::hash<RouteConfig>{}(same), std::hash<RouteConfig>{}(base));
  // Nine variants and the base give ten entries. A smaller number would mean that two variants
  // compare equal to each other, which the loop does not test.
  EXPECT_EQ(cache.size(), variants.size() + 1);
  // Still 0, the value stored for base, so none of the variants overwrote its entry.
  EXPECT_EQ(cache.at(same), 0);
}

}  // namespace
}  // namespace kivanto
