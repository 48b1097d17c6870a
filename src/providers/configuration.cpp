/*
 * Turns a configuration document into a checked Config, or throws at the first fault it meets.
 * load_config reads the file and passes its directory on; parse_config settles the top-level keys
 * before the routes, because RouteReader consults the profile and challenge_opt_in already stored.
 * For each entry, RouteReader::read checks the fields common to the providers, then hands over to
 * one provider's rules method, which may replace or fill fields of the route being built. Errors
 * of the JR East, Tokyo Metro and catalogue address checks are passed on with the route's position
 * in front.
 */
#include "providers/configuration.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/payload.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "sources/gtfs_repository/repository_addresses.hpp"
#include "sources/jreast/jreast_addresses.hpp"
#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "sources/tokyometro/tokyometro_addresses.hpp"

namespace kivanto {

namespace {

using strict::find;
using strict::mapping;
using strict::optional_text;
using strict::validate_https_url;

// Matched exactly, case included. A key that parse_config reads must also stand here, or documents
// using it are refused before it is looked at.
constexpr std::array<std::string_view, 9> TOP_LEVEL_KEYS = {"version",        "timezone",         "timeout",
                                                            "profile",        "holiday_url",      "holiday_cache",
                                                            "odpt_token_env", "challenge_opt_in", "routes"};

// The keys of all providers together, so this list only catches names that no provider knows.
// Whether a key suits the route's own provider is decided later, in read and the rules methods.
constexpr std::array<std::string_view, 21> ROUTE_KEYS = {
    "provider",
    "mode",
    "operator",
    "line",
    "station",
    "direction",
    "publication_policy",
    "source",
    "license_class",
    "path",
    "feed_url",
    "api_base",
    "token_env",
    "operator_id",
    "line_id",
    "station_id",
    "direction_id",
    "repository_org_id",
    "repository_feed_id",
    "station_page_url",
    "odpt_dataset_url",
};

// Static because value_or_null returns a reference, which has to stay valid after the call; a
// default-constructed Json is null.
const Json& null_json() {
  static const Json value;
  return value;
}

// The value of a key, or null when it is missing: for required texts a missing key and a null
// fail alike with " must be text".
const Json& value_or_null(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  return value != nullptr ? *value : null_json();
}

// Collects every unknown key before throwing, so one run shows them all, and sorts them so that
// the message does not depend on iteration order: "zone" and "colour" give "unknown config keys:
// colour, zone". Both callers run mapping on the value first.
template <std::size_t N>
void refuse_unknown_keys(const Json& object, const std::array<std::string_view, N>& known, const std::string& prefix) {
  std::vector<std::string> unknown;
  for (const auto& item : object.items()) {
    if (std::find(known.begin(), known.end(), item.key()) == known.end()) unknown.push_back(item.key());
  }
  if (unknown.empty()) return;
  std::sort(unknown.begin(), unknown.end());
  std::string message = prefix;
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    if (i != 0) message += ", ";
    message += unknown[i];
  }
  throw ValidationError(message);
}

// A relative path is taken from the configuration file's directory. The current directory as base
// leaves the path as written rather than prefixing "./".
std::filesystem::path from_base(const std::string& value, const std::filesystem::path& base_dir) {
  // Works on the text of the path alone: nothing is looked up on disk, so a missing file is not
  // noticed here. With base "conf", "data/a.csv" becomes "conf/data/a.csv".
  std::filesystem::path path(value);
  if (path.is_absolute() || base_dir.empty() || base_dir == ".") return path;
  return base_dir / path;
}

// Reads one entry of "routes" into route_. It keeps references to the entry, the configuration and
// the base directory, so it must not outlive them; parse_config uses a fresh temporary for each
// entry, which also means no field carries over from the route before.
class RouteReader {
 public:
  RouteReader(const Json& entry, std::size_t index, const Config& config, const std::filesystem::path& base_dir)
      : entry_(entry), context_("routes[" + std::to_string(index) + "]"), config_(config), base_dir_(base_dir) {}

  RouteConfig read();

 private:
  std::string key_context(std::string_view key) const { return context_ + "." + std::string(key); }
  // Only builds the error; the caller has to throw it. The ending brings its own separator: "."
  // for a single key, a space for the route as a whole, as in "routes[2].mode must be rail or
  // bus".
  ValidationError fail(std::string_view ending) const { return ValidationError(context_ + std::string(ending)); }
  std::string required(std::string_view key) const {
    return strict::text(value_or_null(entry_, key), key_context(key));
  }
  std::optional<std::string> optional(std::string_view key) const {
    return optional_text(find(entry_, key), key_context(key));
  }
  // Keys with a default: only a missing key takes it; null is the wrong kind.
  std::string with_default(std::string_view key, std::string_view fallback) const {
    const Json* value = find(entry_, key);
    return value == nullptr ? std::string(fallback) : strict::text(*value, key_context(key));
  }
  // True for a key written as null too, which lets a rule refuse the mere mention of a key.
  bool present(std::string_view key) const { return find(entry_, key) != nullptr; }

  void csv_rules();
  void odpt_rules();
  void jreast_rules();
  void tokyometro_rules();
  void gtfs_rules();

  const Json& entry_;
  std::string context_;
  const Config& config_;
  const std::filesystem::path& base_dir_;
  RouteConfig route_;
};

// The order matters: the provider decides the default source and the rules to run, and the policy
// and licence must be stored before a rules method tests them.
RouteConfig RouteReader::read() {
  mapping(entry_, context_);
  refuse_unknown_keys(entry_, ROUTE_KEYS, context_ + " has unknown keys: ");

  const std::optional<Provider> provider = parse_provider(required("provider"));
  if (!provider) throw fail(".provider is unsupported");
  route_.provider = *provider;
  const std::optional<Mode> mode = parse_spelling(MODES, required("mode"));
  if (!mode) throw fail(".mode must be rail or bus");
  route_.mode = *mode;
  route_.operator_name = required("operator");
  route_.line = required("line");
  route_.station = required("station");
  route_.direction = required("direction");

  // A missing policy means personal_only, the narrower choice, so a route enters a public build
  // only when its entry says public_allowed.
  const std::optional<PublicationPolicy> policy =
      parse_spelling(PUBLICATION_POLICIES,
                     with_default("publication_policy", publication_policy_name(PublicationPolicy::personal_only)));
  if (!policy) throw fail(".publication_policy is unsupported");
  route_.publication_policy = *policy;
  const bool personal_only = route_.publication_policy == PublicationPolicy::personal_only;
  if (config_.profile == Profile::public_build && route_.publication_policy != PublicationPolicy::public_allowed) {
    throw fail(" is personal_only in a public build");
  }
  // The default is the provider's bare prefix, which passes the prefix check at the end of this
  // method.
  route_.source = with_default("source", std::string(source_tag_prefix(route_.provider)));
  // A missing licence means open, so the providers that insist on local need the key written out.
  const std::optional<LicenceClass> licence =
      parse_spelling(LICENCE_CLASSES, with_default("license_class", licence_class_name(LicenceClass::open)));
  if (!licence) throw fail(".license_class is unsupported");
  route_.license_class = *licence;
  const LicenceClass license = route_.license_class;
  // Needs the opt-in and personal_only together. As a public build accepts only public_allowed, a
  // challenge route can never be part of one.
  if (license == LicenceClass::challenge) {
    if (!config_.challenge_opt_in) throw ValidationError("challenge routes require challenge_opt_in");
    if (!personal_only) throw ValidationError("challenge routes must be personal_only");
  }
  if (license == LicenceClass::odpt_basic && !personal_only)
    throw ValidationError("odpt_basic routes must be personal_only");

  // The configuration holds the name of an environment variable, not the token, and only the form
  // of that name is checked here.
  route_.token_env = optional("token_env");
  if (route_.token_env && !config::detail::is_environment_name(*route_.token_env)) {
    throw fail(".token_env is invalid");
  }
  route_.operator_id = optional("operator_id");
  route_.line_id = optional("line_id");
  route_.station_id = optional("station_id");
  route_.direction_id = optional("direction_id");
  route_.repository_org_id = optional("repository_org_id");
  route_.repository_feed_id = optional("repository_feed_id");
  route_.station_page_url = optional("station_page_url");
  route_.odpt_dataset_url = optional("odpt_dataset_url");

  // Unequal means exactly one of the two is set. From here on, testing either identifier answers
  // for both.
  if (route_.repository_org_id.has_value() != route_.repository_feed_id.has_value()) {
    throw fail(" needs both repository_org_id and repository_feed_id");
  }
  // Both values are known to be set here, so their keys exist and the find results can be
  // dereferenced without a null check. The stored texts are replaced by what the identifier check
  // returns.
  if (route_.repository_org_id) {
    // ProviderError on failure, as every repository identifier check is.
    route_.repository_org_id =
        repository::repository_identifier(*find(entry_, "repository_org_id"), key_context("repository_org_id"));
    route_.repository_feed_id =
        repository::repository_identifier(*find(entry_, "repository_feed_id"), key_context("repository_feed_id"));
  }
  if (route_.station_page_url && route_.provider != Provider::jreast) {
    throw fail(" station_page_url requires provider jreast");
  }
  if (route_.odpt_dataset_url && route_.provider != Provider::gtfs)
    throw fail(" odpt_dataset_url requires provider gtfs");

  // The rules methods take the common fields as already checked and stored in route_, so they
  // cannot run earlier.
  switch (route_.provider) {
    case Provider::csv:
      csv_rules();
      break;
    case Provider::odpt:
      odpt_rules();
      break;
    case Provider::jreast:
      jreast_rules();
      break;
    case Provider::tokyometro:
      tokyometro_rules();
      break;
    case Provider::gtfs:
      gtfs_rules();
      break;
  }

  // Compared without regard to ASCII case. It comes after the provider's rules, so a fault found
  // there is reported before a wrong source.
  const std::string_view prefix = source_tag_prefix(route_.provider);
  if (!text::ascii_istarts_with(route_.source, prefix)) {
    throw fail(".source must start with " + std::string(prefix));
  }
  return route_;
}

// A CSV route must name a path, which is resolved against the configuration's directory; licence
// and policy get no check beyond the common ones in read.
void RouteReader::csv_rules() {
  if (route_.repository_org_id) throw fail(" repository IDs require provider gtfs");
  route_.path = from_base(required("path"), base_dir_);
}

// The base address decides which licences are allowed. Without api_base the public base applies,
// so an entry that asks for odpt_basic must also name the authenticated base.
void RouteReader::odpt_rules() {
  if (route_.repository_org_id) throw fail(" repository IDs require provider gtfs");
  const std::string base = with_default("api_base", ODPT_PUBLIC_BASE);
  route_.api_base = validate_https_url(base, key_context("api_base"));
  if (!route_.station_id || !route_.direction_id) throw fail(" needs station_id and direction_id");
  // Compared in the form validate_https_url returned, and as a whole: an address that merely
  // begins with one of the two bases is refused.
  const bool public_base = *route_.api_base == ODPT_PUBLIC_BASE;
  if (!public_base && *route_.api_base != ODPT_AUTH_BASE) {
    throw fail(".api_base must be the ODPT public or auth base");
  }
  const LicenceClass license = route_.license_class;
  if (public_base) {
    if (license != LicenceClass::open) throw fail(" public ODPT routes must use license_class open");
  } else {
    if (license != LicenceClass::odpt_basic && license != LicenceClass::challenge) {
      throw fail(" authenticated ODPT routes need odpt_basic or challenge");
    }
    if (route_.publication_policy != PublicationPolicy::personal_only)
      throw fail(" authenticated ODPT routes must be personal_only");
  }
}

// The station page address is the one locator such a route has; identifiers, tokens and feed
// addresses are turned away rather than ignored, so a mixed-up entry is noticed.
void RouteReader::jreast_rules() {
  if (route_.mode != Mode::rail) throw fail(" JR East timetable routes must be rail");
  if (route_.publication_policy != PublicationPolicy::personal_only)
    throw fail(" JR East timetable routes must be personal_only");
  if (route_.license_class != LicenceClass::local) throw fail(" JR East timetable routes must use license_class local");
  if (!route_.station_page_url) throw fail(" needs station_page_url");
  const bool unrelated_value = route_.token_env || route_.operator_id || route_.line_id || route_.station_id ||
                               route_.direction_id || route_.repository_org_id || route_.repository_feed_id ||
                               route_.odpt_dataset_url;
  // path, feed_url and api_base are refused even as null: a JR East entry that names them was
  // written for another provider.
  if (unrelated_value || present("path") || present("feed_url") || present("api_base")) {
    throw fail(" JR East route has unrelated provider fields");
  }
  // Stores the address as the validator returns it. Its JrEastError knows nothing of the
  // configuration, so it is caught to put the route's position in front.
  try {
    route_.station_page_url = jreast::validate_station_page_url(*route_.station_page_url);
  } catch (const JrEastError& error) {
    throw_with_context(ErrorKind::validation, context_ + ".station_page_url is invalid: ", error);
  }
}

// Needs a station, a direction "A" or "B" and the timetable PDF in feed_url; fields of other
// providers are refused.
void RouteReader::tokyometro_rules() {
  if (route_.mode != Mode::rail) throw fail(" Tokyo Metro public timetable routes must be rail");
  if (route_.publication_policy != PublicationPolicy::personal_only) {
    throw fail(" Tokyo Metro public timetable routes must be personal_only");
  }
  if (route_.license_class != LicenceClass::local)
    throw fail(" Tokyo Metro public timetable routes must use license_class local");
  if (!route_.station_id || !route_.direction_id) throw fail(" needs station_id and direction_id");
  // feed_url is not among the fields read fills, so it is fetched here as raw JSON. Missing and
  // null give the same message; a value of another wrong kind, such as a number, fails later in
  // strict::text.
  const Json* feed_url = find(entry_, "feed_url");
  if (feed_url == nullptr || feed_url->is_null()) throw fail(" needs feed_url");
  const bool unrelated_value = route_.token_env || route_.operator_id || route_.line_id || route_.repository_org_id ||
                               route_.repository_feed_id || route_.station_page_url || route_.odpt_dataset_url;
  // As for JR East, path and api_base are refused even when they are null.
  if (unrelated_value || present("path") || present("api_base")) {
    throw fail(" Tokyo Metro route has unrelated provider fields");
  }
  try {
    // The station number is validated first because validate_pdf_url below is given the checked
    // form to go with the address.
    route_.station_id = tokyometro::validate_numbering(*route_.station_id);
    if (*route_.direction_id != "A" && *route_.direction_id != "B") {
      // Thrown inside the try so that a bad direction gets the same prefix as the validators'
      // errors. The match is exact: "a" is refused.
      throw TokyoMetroError("direction_id must be A or B");
    }
    // A feed_url of the wrong kind is a configuration fault and keeps its own message.
    const std::string pdf_url = strict::text(*feed_url, key_context("feed_url"));
    route_.feed_url = tokyometro::validate_pdf_url(pdf_url, *route_.station_id);
  } catch (const TokyoMetroError& error) {
    throw_with_context(ErrorKind::validation, context_ + " Tokyo Metro timetable setting is invalid: ", error);
  }
}

// Reduces the source to one path or one feed_url first; the licence, repository and catalogue
// rules that follow rely on that choice.
void RouteReader::gtfs_rules() {
  if (const std::optional<std::string> path = optional("path")) route_.path = from_base(*path, base_dir_);
  if (const std::optional<std::string> feed_url = optional("feed_url")) {
    route_.feed_url = validate_https_url(*feed_url, key_context("feed_url"));
  }
  if (const std::optional<std::string> api_base = optional("api_base")) {
    const std::string checked = validate_https_url(*api_base, key_context("api_base"));
    // Reached only after the api_base address itself has been validated, so a malformed one is
    // reported before the conflict.
    if (route_.feed_url) throw fail(" cannot use both feed_url and api_base");
    // The older name of feed_url; stored under the current one.
    route_.feed_url = checked;
  }
  // Equal means both or neither, and each of these is refused.
  if (route_.path.has_value() == route_.feed_url.has_value()) throw fail(" needs exactly one of path or feed_url");
  if (!route_.line_id || !route_.station_id) throw fail(" needs line_id and station_id");
  // The direction may be left out for GTFS, unlike for ODPT and Tokyo Metro; when given, it is the
  // text "0" or "1".
  if (route_.direction_id && *route_.direction_id != "0" && *route_.direction_id != "1") {
    throw fail(".direction_id must be 0 or 1");
  }
  const LicenceClass license = route_.license_class;
  if (route_.feed_url) {
    // The licence has to fit the host that serves the feed. Hosts other than the two ODPT ones get
    // no licence rule at this step.
    const std::optional<url::SplitUrl> parts = url::split_url(*route_.feed_url);
    const std::string host = parts ? parts->hostname() : std::string();
    if (host == hosts::ODPT_AUTH_API) {
      if (license != LicenceClass::odpt_basic && license != LicenceClass::challenge) {
        throw fail(" authenticated ODPT GTFS needs odpt_basic or challenge");
      }
      if (route_.publication_policy != PublicationPolicy::personal_only)
        throw fail(" authenticated ODPT GTFS must be personal_only");
    } else if (host == hosts::ODPT_PUBLIC_API && license != LicenceClass::open) {
      throw fail(" public ODPT GTFS must use license_class open");
    }
  }
  // Runs after the host rules, which therefore see the address as configured; afterwards feed_url
  // holds the first part of what repository_download_url returns for the two identifiers.
  if (route_.repository_org_id) {
    if (route_.path || !route_.feed_url) throw fail(" repository routes require feed_url, not path");
    route_.feed_url = repository::repository_download_url(Json(*route_.feed_url), *route_.repository_org_id,
                                                          *route_.repository_feed_id, key_context("feed_url"))
                          .first;
    if (license != LicenceClass::open) throw fail(" repository routes must use license_class open");
  }
  if (route_.odpt_dataset_url) {
    // A route is described by the repository or by the catalogue, not by both.
    if (route_.repository_org_id || route_.path || !route_.feed_url) {
      throw fail(" ODPT catalogue routes require only feed_url");
    }
    try {
      route_.odpt_dataset_url = catalog::validate_dataset_url(*route_.odpt_dataset_url);
    } catch (const CatalogError& error) {
      throw_with_context(ErrorKind::validation, context_ + ".odpt_dataset_url is invalid: ", error);
    }
    // Adds to the host rules above: a feed on the authenticated ODPT host allows odpt_basic or
    // challenge, this allows open or odpt_basic, so a catalogue route there must be odpt_basic.
    if (license != LicenceClass::open && license != LicenceClass::odpt_basic)
      throw fail(" ODPT catalogue routes need open or odpt_basic");
  }
}

}  // namespace

// base_dir is the directory that relative paths are taken from. Routes come last because their
// checks read the profile and opt-in from config.
Config parse_config(const Json& document, const std::filesystem::path& base_dir) {
  mapping(document, "config");
  refuse_unknown_keys(document, TOP_LEVEL_KEYS, "unknown config keys: ");
  Config config;

  // Every top-level key has a default, which only a missing key takes: null is the wrong kind.
  if (const Json* version = find(document, "version")) {
    // Accepts 1 and 1.0; true and "1" are neither integer nor float in the JSON library and are
    // refused.
    const bool is_one = (version->is_number_integer() && *version == 1) ||
                        (version->is_number_float() && version->get<double>() == 1.0);
    if (!is_one) throw ValidationError("config.version must be 1");
  }
  if (const Json* timezone = find(document, "timezone")) {
    config.timezone = strict::text(*timezone, "timezone");
    if (config.timezone != DEFAULT_TIMEZONE) throw ValidationError("v1 supports only Asia/Tokyo");
  }
  if (const Json* timeout = find(document, "timeout")) {
    // Booleans and 20.0 are not integers here, whatever the JSON library would convert.
    const bool in_range = timeout->is_number_integer() && *timeout >= 1 && *timeout <= 120;
    if (!in_range) throw ValidationError("timeout must be an integer from 1 through 120");
    config.timeout = timeout->get<int>();
  }
  if (const Json* profile = find(document, "profile")) {
    const std::optional<Profile> value = parse_spelling(PROFILES, strict::text(*profile, "profile"));
    if (!value) throw ValidationError("profile must be personal or public");
    config.profile = *value;
  }
  const Json* holiday_url = find(document, "holiday_url");
  // The built-in address passes through the same validation as a configured one.
  config.holiday_url = validate_https_url(
      holiday_url != nullptr ? strict::text(*holiday_url, "holiday_url") : std::string(DEFAULT_HOLIDAY_URL),
      "holiday_url");
  const Json* holiday_cache = find(document, "holiday_cache");
  // The default goes through from_base as well, so a relative one also lands under the
  // configuration's directory.
  config.holiday_cache = from_base(
      holiday_cache != nullptr ? strict::text(*holiday_cache, "holiday_cache") : std::string(DEFAULT_HOLIDAY_CACHE),
      base_dir);
  if (const Json* token_env = find(document, "odpt_token_env")) {
    config.odpt_token_env = strict::text(*token_env, "odpt_token_env");
    if (!config::detail::is_environment_name(config.odpt_token_env)) {
      throw ValidationError("odpt_token_env is not an environment variable name");
    }
  }
  if (const Json* opt_in = find(document, "challenge_opt_in")) {
    // Strict about the kind: 1 and "true" do not count as an opt-in.
    if (!opt_in->is_boolean()) throw ValidationError("challenge_opt_in must be true or false");
    config.challenge_opt_in = opt_in->get<bool>();
  }
  if (const Json* routes = find(document, "routes")) {
    if (!routes->is_array()) throw ValidationError("routes must be an array");
    // The limit is inclusive: exactly MAX_ROUTES entries pass. A missing key and an empty array
    // both leave the list empty.
    if (routes->size() > static_cast<std::size_t>(MAX_ROUTES)) {
      throw ValidationError("routes cannot contain more than " + std::to_string(MAX_ROUTES) + " entries");
    }
    config.routes.reserve(routes->size());
    for (std::size_t index = 0; index < routes->size(); ++index) {
      // Positions in messages count from 0, so the second entry is "routes[1]". The first faulty
      // route throws and no partial Config is returned.
      config.routes.push_back(RouteReader((*routes)[index], index, config, base_dir).read());
    }
  }
  return config;
}

// Relative paths in the document follow the location of the file, not the directory the program
// was started in.
Config load_config(const std::filesystem::path& path) {
  const Json document = read_json(path);
  return parse_config(document, config_base_directory(path));
}
}  // namespace kivanto
