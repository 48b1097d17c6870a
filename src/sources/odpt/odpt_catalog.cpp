// The ODPT route catalogue, its word filter and bus direction resolution.
#include "sources/odpt/odpt_catalog.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/query_url.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "network/transport.hpp"
#include "sources/odpt/odpt_route.hpp"

namespace kivanto {
namespace {

using odpt::detail::bus_destination_key;
using odpt::detail::last_component;
using odpt::detail::title;

constexpr std::string_view BUSROUTE_PREFIX = "odpt.Busroute:";
constexpr std::string_view BUS_DIRECTION_PREFIX = "odpt.BusDirection:";

using text::ends_with;
using text::starts_with;

const std::string* text_of(const Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The value of `first` whenever the key is present (even when unusable), else that of `second`.
const Json* first_present(const Json& object, std::string_view first, std::string_view second) {
  if (const Json* value = strict::find(object, first)) return value;
  return strict::find(object, second);
}

std::string fold(std::string_view text) {
  return text::is_valid_utf8(text) ? text::case_fold(text) : text::ascii_lower(text);
}

// Words separated by Unicode white space (the ideographic space included).
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  const std::optional<std::u32string> decoded = text::decode_utf8(text);
  if (!decoded) {
    std::string word;
    for (const char c : text) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
  }
  std::u32string word;
  for (const char32_t c : *decoded) {
    if (text::is_unicode_whitespace(c)) {
      if (!word.empty()) words.push_back(text::encode_utf8(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(text::encode_utf8(word));
  return words;
}

bool is_official_base(std::string_view base) { return base == ODPT_PUBLIC_BASE || base == ODPT_AUTH_BASE; }

// The official bases are pinned to their host; another base is left to the transport's own hosts.
std::optional<std::set<std::string>> permitted_hosts(std::string_view base) {
  if (!is_official_base(base)) return std::nullopt;
  const std::optional<url::SplitUrl> split = url::split_url(base);
  return std::set<std::string>{split ? split->hostname() : std::string()};
}

// What the catalogue reads of each answer; everything else is checked while decoding but not kept,
// so a large catalogue answer stays near its own size in memory. Titles keep the languages
// odpt::detail::title looks at.
JsonShape kept(std::initializer_list<std::pair<const char*, JsonShape>> members) {
  JsonShape shape;
  for (const auto& [key, below] : members) shape.members.emplace(key, below);
  return shape;
}

const JsonShape& catalogue_shape(std::string_view resource) {
  static const JsonShape whole{true, {}, {}};
  static const JsonShape title = kept({{"ja", whole}, {"ja-Hrkt", whole}, {"en", whole}});
  static const std::map<std::string, JsonShape, std::less<>> shapes = [] {
    std::map<std::string, JsonShape, std::less<>> all;
    all["odpt:Operator"] = kept({{"owl:sameAs", whole}, {"odpt:operatorTitle", title}, {"dc:title", title}});
    all["odpt:RailDirection"] = kept({{"owl:sameAs", whole}, {"odpt:railDirectionTitle", title}, {"dc:title", title}});
    all["odpt:Railway"] = kept({{"owl:sameAs", whole},
                                {"odpt:operator", whole},
                                {"odpt:stationOrder", kept({{"odpt:station", whole}, {"odpt:stationTitle", title}})},
                                {"odpt:railwayTitle", title},
                                {"dc:title", title},
                                {"odpt:ascendingRailDirection", whole},
                                {"odpt:descendingRailDirection", whole}});
    all["odpt:BusroutePattern"] =
        kept({{"owl:sameAs", whole},
              {"odpt:operator", whole},
              {"odpt:busstopPoleOrder",
               kept({{"odpt:busstopPole", whole}, {"odpt:busstopPoleTitle", title}, {"odpt:note", title}})},
              {"odpt:busDirection", whole},
              {"odpt:direction", whole},
              {"odpt:busroute", whole},
              {"odpt:note", whole},
              {"odpt:busroutePatternTitle", title},
              {"dc:title", title},
              {"odpt:destinationSign", title}});
    all["odpt:BusstopPoleTimetable"] =
        kept({{"odpt:busstopPole", whole},
              {"odpt:busroute", whole},
              {"odpt:busDirection", whole},
              {"odpt:destinationSign", title},
              {"dc:title", title},
              {"odpt:busstopPoleTimetableObject", kept({{"odpt:destinationSign", title}})}});
    for (auto& [name, shape] : all) shape.list_of_mappings = name;
    return all;
  }();
  return shapes.find(resource)->second;
}

// An answer that must be an array of objects, decoded keeping only what the catalogue reads.
Json get_list(HttpTransport& transport, std::string url, int timeout, std::string_view base,
              std::string_view resource) {
  HttpRequest request(std::move(url), timeout);
  request.maximum_bytes = MAX_GTFS_ZIP_BYTES;
  request.permitted_hosts = permitted_hosts(base);
  Json response = decode_json(transport.get_bytes(request), strict::redact_url(request.url), catalogue_shape(resource),
                              JsonSource::remote);
  strict::list_of_mappings(response, resource);
  return response;
}

struct CatalogRequest {
  HttpTransport& transport;
  std::string base;
  std::optional<std::string> token;  // first parameter when present
  std::string operator_filter;
  int timeout;

  Json get(std::string_view resource, bool filtered_by_operator, const QueryParameters& own) const {
    QueryParameters parameters;
    if (token) {
      strict::register_secret(*token);
      parameters.emplace_back("acl:consumerKey", *token);
    }
    if (filtered_by_operator && !operator_filter.empty()) parameters.emplace_back("odpt:operator", operator_filter);
    parameters.insert(parameters.end(), own.begin(), own.end());
    return get_list(transport, query_url(base, resource, parameters), timeout, base, resource);
  }
};

[[noreturn]] void too_large() { throw UpdaterError("カタログが大きすぎます。事業者IDで絞り込んでください"); }

void rail_rows(const CatalogRequest& request, const std::unordered_map<std::string, std::string>& operators,
               std::vector<CatalogEntry>& rows) {
  std::unordered_map<std::string, std::string> direction_names;
  for (const Json& direction : request.get("odpt:RailDirection", false, {})) {
    if (const std::string* id = text_of(strict::find(direction, "owl:sameAs"))) {
      direction_names[*id] = title(first_present(direction, "odpt:railDirectionTitle", "dc:title"), *id);
    }
  }
  for (const Json& railway : request.get("odpt:Railway", true, {})) {
    const std::string* id = text_of(strict::find(railway, "owl:sameAs"));
    const std::string* operator_id = text_of(strict::find(railway, "odpt:operator"));
    const Json* order = strict::find(railway, "odpt:stationOrder");
    if (id == nullptr || operator_id == nullptr || order == nullptr || !order->is_array()) continue;
    const std::string line = title(first_present(railway, "odpt:railwayTitle", "dc:title"), *id);
    std::vector<std::string> directions;
    for (const char* key : {"odpt:ascendingRailDirection", "odpt:descendingRailDirection"}) {
      const std::string* direction = text_of(strict::find(railway, key));
      if (direction != nullptr && std::find(directions.begin(), directions.end(), *direction) == directions.end()) {
        directions.push_back(*direction);
      }
    }
    if (directions.empty()) continue;
    const auto named = operators.find(*operator_id);
    const std::string operator_name = named != operators.end() ? named->second : last_component(*operator_id);
    for (const Json& stop : *order) {
      if (!stop.is_object()) continue;
      const std::string* station_id = text_of(strict::find(stop, "odpt:station"));
      if (station_id == nullptr) continue;
      const std::string station = title(strict::find(stop, "odpt:stationTitle"), *station_id);
      for (const std::string& direction : directions) {
        if (rows.size() >= MAX_ODPT_CATALOG_ROWS) too_large();
        const auto direction_name = direction_names.find(direction);
        CatalogEntry row;
        row.mode = "rail";
        row.operator_name = operator_name;
        row.line = line;
        row.station = station;
        row.direction = direction_name != direction_names.end() ? direction_name->second : last_component(direction);
        row.operator_id = *operator_id;
        row.line_id = *id;
        row.station_id = *station_id;
        row.direction_id = direction;
        rows.push_back(std::move(row));
      }
    }
  }
}

struct BusGroup {
  CatalogEntry row;
  std::set<std::string> patterns;
  std::set<std::string> canonical;
};

void bus_rows(const CatalogRequest& request, const std::unordered_map<std::string, std::string>& operators,
              std::vector<CatalogEntry>& rows) {
  std::vector<BusGroup> groups;
  std::map<std::vector<std::string>, std::size_t> group_of;
  for (const Json& pattern : request.get("odpt:BusroutePattern", true, {})) {
    const std::string* id = text_of(strict::find(pattern, "owl:sameAs"));
    const std::string* operator_id = text_of(strict::find(pattern, "odpt:operator"));
    const Json* order = strict::find(pattern, "odpt:busstopPoleOrder");
    if (id == nullptr || operator_id == nullptr || order == nullptr || !order->is_array()) continue;
    const std::string* raw_direction = text_of(first_present(pattern, "odpt:busDirection", "odpt:direction"));
    const std::string* busroute = text_of(strict::find(pattern, "odpt:busroute"));
    const bool route_level = busroute != nullptr && !busroute->empty();
    const std::string line_id = route_level ? *busroute : *id;
    const std::string line = odpt::detail::bus_line_title(pattern, *id);
    const std::string fallback_direction = raw_direction != nullptr ? *raw_direction : *id + ".Direction";
    const std::string direction = odpt::detail::bus_direction_title(pattern, fallback_direction);
    std::string destination = bus_destination_key(direction);
    if (destination.empty()) destination = fallback_direction;
    const std::string canonical =
        raw_direction != nullptr && starts_with(*raw_direction, BUS_DIRECTION_PREFIX) ? *raw_direction : std::string();
    const auto named = operators.find(*operator_id);
    const std::string operator_name = named != operators.end() ? named->second : last_component(*operator_id);

    for (const Json& stop : *order) {
      if (!stop.is_object()) continue;
      const std::string* pole = text_of(strict::find(stop, "odpt:busstopPole"));
      if (pole == nullptr) continue;
      std::vector<std::string> key{*operator_id, line_id, *pole, destination};
      auto [at, inserted] = group_of.try_emplace(std::move(key), groups.size());
      if (inserted) {
        if (groups.size() >= MAX_ODPT_CATALOG_ROWS) too_large();
        BusGroup group;
        group.row.mode = "bus";
        group.row.operator_name = operator_name;
        group.row.line = line;
        group.row.station = title(first_present(stop, "odpt:busstopPoleTitle", "odpt:note"), *pole);
        group.row.direction = direction;
        group.row.operator_id = *operator_id;
        group.row.line_id = line_id;
        group.row.station_id = *pole;
        group.row.direction_id = route_level ? canonical : fallback_direction;
        groups.push_back(std::move(group));
      }
      BusGroup& group = groups[at->second];
      group.patterns.insert(*id);
      if (!canonical.empty()) group.canonical.insert(canonical);
    }
  }
  rows.reserve(groups.size());
  for (BusGroup& group : groups) {
    CatalogEntry row = std::move(group.row);
    if (starts_with(row.line_id, BUSROUTE_PREFIX)) {
      // Patterns of one bus route that disagree on the direction leave it for resolution.
      row.direction_id = group.canonical.size() == 1 ? *group.canonical.begin() : std::string();
    }
    row.variant_count = static_cast<int>(group.patterns.size());
    row.catalog_note = odpt::detail::bus_pole_suffix(row.station_id);
    if (group.patterns.size() > 1) row.catalog_note += " / " + std::to_string(group.patterns.size()) + "経路統合";
    rows.push_back(std::move(row));
  }
}

}  // namespace

namespace odpt::detail {

std::string last_component(std::string_view identifier) {
  if (const std::size_t colon = identifier.rfind(':'); colon != std::string_view::npos)
    identifier.remove_prefix(colon + 1);
  if (const std::size_t dot = identifier.rfind('.'); dot != std::string_view::npos) identifier.remove_prefix(dot + 1);
  return std::string(identifier);
}

std::string title(const Json* value, std::string_view fallback) {
  if (value != nullptr && value->is_string()) {
    const std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  } else if (value != nullptr && value->is_object()) {
    for (const char* language : {"ja", "ja-Hrkt", "en"}) {
      const std::string* variant = text_of(strict::find(*value, language));
      if (variant == nullptr) continue;
      const std::string_view trimmed = text::trim(*variant);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return last_component(fallback);
}

std::string bus_line_title(const Json& pattern, std::string_view fallback) {
  if (const std::string* note = text_of(strict::find(pattern, "odpt:note"))) {
    const std::string_view head = text::trim(std::string_view(*note).substr(0, note->find(':')));
    if (!head.empty()) return std::string(head);
  }
  return title(first_present(pattern, "odpt:busroutePatternTitle", "dc:title"), fallback);
}

std::string bus_direction_title(const Json& pattern, std::string_view fallback) {
  const Json* sign = strict::find(pattern, "odpt:destinationSign");
  if (sign != nullptr && (sign->is_string() || sign->is_object())) {
    std::string named = title(sign, fallback);
    if (named != last_component(fallback)) return named;
  }
  if (const std::string* note = text_of(strict::find(pattern, "odpt:note"))) {
    static constexpr std::string_view ARROW = "→";
    std::string_view rest = *note;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      if (const std::size_t arrow = part.rfind(ARROW); arrow != std::string_view::npos) {
        const std::string_view destination = text::trim(part.substr(arrow + ARROW.size()));
        if (!destination.empty()) return std::string(destination) + "行";
        break;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const std::string whole = title(first_present(pattern, "odpt:busroutePatternTitle", "dc:title"), fallback);
  const std::vector<std::string> words = split_words(whole);
  if (!words.empty() && (ends_with(words.back(), "行") || ends_with(words.back(), "方面"))) return words.back();
  return whole;
}

std::string bus_destination_key(std::string_view text) {
  std::string compact;
  if (const std::optional<std::u32string> decoded = text::decode_utf8(text)) {
    for (const char32_t c : *decoded) {
      if (!text::is_unicode_whitespace(c)) text::append_utf8(compact, c);
    }
  } else {
    for (const char c : text) {
      if (!(c == ' ' || (c >= '\t' && c <= '\r'))) compact += c;
    }
  }
  for (const std::string_view suffix : {"方面行", "行き", "方面", "行"}) {
    if (ends_with(compact, suffix)) {
      compact.erase(compact.size() - suffix.size());
      break;
    }
  }
  return fold(compact);
}

std::string bus_pole_suffix(std::string_view pole) {
  if (const std::size_t colon = pole.rfind(':'); colon != std::string_view::npos) pole.remove_prefix(colon + 1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = pole.find('.', start);
    parts.push_back(pole.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (parts.size() >= 2 && digits(parts[parts.size() - 2]) && digits(parts.back())) {
    return std::string(parts[parts.size() - 2]) + "." + std::string(parts.back());
  }
  return std::string(parts.back());
}

}  // namespace odpt::detail

std::vector<CatalogEntry> fetch_odpt_catalog(std::string_view mode, std::string_view api_base,
                                             std::string_view operator_filter, const std::optional<std::string>& token,
                                             HttpTransport& transport, int timeout) {
  if (mode != "rail" && mode != "bus") throw UpdaterError("交通種別が不正です");
  const std::string base = strict::validate_https_url(api_base, "api_base");
  const bool needs_token = base != ODPT_PUBLIC_BASE;
  if (needs_token && (!token || token->empty())) throw UpdaterError("認証APIのカタログにはODPT tokenが必要です");
  const CatalogRequest request{transport, base, needs_token ? token : std::nullopt,
                               std::string(text::trim(operator_filter)), timeout};

  std::unordered_map<std::string, std::string> operators;
  QueryParameters operator_parameters;
  if (!request.operator_filter.empty()) operator_parameters.emplace_back("owl:sameAs", request.operator_filter);
  for (const Json& entry : request.get("odpt:Operator", false, operator_parameters)) {
    if (const std::string* id = text_of(strict::find(entry, "owl:sameAs"))) {
      operators[*id] = title(first_present(entry, "odpt:operatorTitle", "dc:title"), *id);
    }
  }

  std::vector<CatalogEntry> rows;
  if (mode == "rail") {
    rail_rows(request, operators, rows);
  } else {
    bus_rows(request, operators, rows);
  }
  if (rows.size() > MAX_ODPT_CATALOG_ROWS) too_large();

  // Duplicates collapse to the last row of their key, kept at the place the key first appeared.
  std::unordered_map<std::string, std::size_t> slot_of;
  std::vector<CatalogEntry> unique;
  unique.reserve(rows.size());
  for (CatalogEntry& row : rows) {
    std::string key = row.mode;
    for (const std::string* part : {&row.line_id, &row.station_id}) {
      key += '\0';
      key += *part;
    }
    key += '\0';
    key += row.direction_id.empty() ? bus_destination_key(row.direction) : row.direction_id;
    const auto [at, inserted] = slot_of.try_emplace(std::move(key), unique.size());
    if (inserted) {
      unique.push_back(std::move(row));
    } else {
      unique[at->second] = std::move(row);
    }
  }
  std::stable_sort(unique.begin(), unique.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
    return std::tie(a.operator_name, a.line, a.station, a.direction) <
           std::tie(b.operator_name, b.line, b.station, b.direction);
  });
  return unique;
}

CatalogFilterResult filter_catalog_entries(const std::vector<CatalogEntry>& entries, std::string_view query,
                                           int maximum) {
  if (maximum < 1) throw UpdaterError("カタログ表示上限が不正です");
  std::vector<std::string> words = split_words(query);
  for (std::string& word : words) word = fold(word);
  CatalogFilterResult result;
  std::string searchable;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CatalogEntry& row = entries[i];
    if (!words.empty()) {
      searchable =
          fold(row.operator_name + " " + row.line + " " + row.station + " " + row.direction + " " + row.catalog_note);
      const bool all = std::all_of(words.begin(), words.end(),
                                   [&](const std::string& word) { return searchable.find(word) != std::string::npos; });
      if (!all) continue;
    }
    ++result.total;
    if (result.rows.size() < static_cast<std::size_t>(maximum)) result.rows.emplace_back(i, row);
  }
  return result;
}

CatalogEntry resolve_odpt_bus_catalog_entry(const CatalogEntry& entry, std::string_view api_base,
                                            const std::optional<std::string>& token, HttpTransport& transport,
                                            int timeout) {
  if (entry.mode != "bus" || starts_with(entry.direction_id, BUS_DIRECTION_PREFIX) ||
      !starts_with(entry.line_id, BUSROUTE_PREFIX)) {
    return entry;
  }
  const std::string base = strict::validate_https_url(api_base, "api_base");
  const bool needs_token = base != ODPT_PUBLIC_BASE;
  if (needs_token && (!token || token->empty())) throw UpdaterError("認証APIの方面ID解決にはODPT tokenが必要です");

  // Unlike the catalogue requests, this is a timetable request and carries the token last.
  QueryParameters parameters{{"odpt:busstopPole", entry.station_id}, {"odpt:busroute", entry.line_id}};
  if (needs_token) {
    strict::register_secret(*token);
    parameters.emplace_back("acl:consumerKey", *token);
  }
  const Json response = get_list(transport, query_url(base, "odpt:BusstopPoleTimetable", parameters), timeout, base,
                                 "odpt:BusstopPoleTimetable");

  const std::string target = bus_destination_key(entry.direction);
  std::set<std::string> all;
  std::set<std::string> matching;
  const auto key_of = [](const Json* value) -> std::optional<std::string> {
    if (value == nullptr || !(value->is_string() || value->is_object())) return std::nullopt;
    const std::string named = title(value, "");
    if (named.empty()) return std::nullopt;
    return bus_destination_key(named);
  };
  for (const Json& document : response) {
    if (!odpt::detail::matches(document, "odpt:busstopPole", entry.station_id) ||
        !odpt::detail::matches(document, "odpt:busroute", entry.line_id)) {
      continue;
    }
    const std::string* direction = text_of(strict::find(document, "odpt:busDirection"));
    if (direction == nullptr || !starts_with(*direction, BUS_DIRECTION_PREFIX)) continue;
    all.insert(*direction);
    if (target.empty()) continue;
    std::vector<std::optional<std::string>> keys{key_of(strict::find(document, "odpt:destinationSign")),
                                                 key_of(strict::find(document, "dc:title"))};
    const Json* objects = strict::find(document, "odpt:busstopPoleTimetableObject");
    if (objects != nullptr && objects->is_array()) {
      for (const Json& object : *objects) {
        if (object.is_object()) keys.push_back(key_of(strict::find(object, "odpt:destinationSign")));
      }
    }
    if (std::find(keys.begin(), keys.end(), std::optional<std::string>(target)) != keys.end()) {
      matching.insert(*direction);
    }
  }
  const std::set<std::string>& candidates = matching.empty() ? all : matching;
  if (candidates.size() != 1) {
    throw UpdaterError(entry.line + " / " + entry.station + " の方面IDを一意に特定できません（候補" +
                       std::to_string(candidates.size()) + "件）");
  }
  CatalogEntry resolved = entry;
  resolved.direction_id = *candidates.begin();
  return resolved;
}

}  // namespace kivanto
