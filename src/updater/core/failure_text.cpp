/*
 * Turns a raw failure message into a lead sentence and a detail by looking at how the message
 * begins. The error's own route number decides first, then a "routes[N]" beginning, then the known
 * wordings in build_lead, and last a general sentence. The detail passes through
 * readable_addresses, which decodes the queries of HTTPS addresses and replaces the values of
 * consumerKey parameters. The matching depends on the exact wording of the messages, so a reworded
 * one quietly falls back to the general lead.
 */
#include "updater/core/failure_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "core/text.hpp"

namespace kivanto::updater {
namespace {

// A missing key or a value that is not a string gives an empty text, so an incomplete route can
// still be labelled.
std::string member(const ConfigDocument& route, const char* key) {
  const auto found = route.find(key);
  if (found == route.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Takes the 1-based number and returns a pointer into the document, valid only while the document
// is unchanged. A row that is not an object counts as missing. Zero must be refused first, as it
// would pass the size check and become index -1.
const ConfigDocument* route_of(const ConfigDocument& document, int route_number) {
  if (route_number < 1 || !document.is_object()) return nullptr;
  const auto routes = document.find("routes");
  if (routes == document.end() || !routes->is_array()) return nullptr;
  if (static_cast<std::size_t>(route_number) > routes->size()) return nullptr;
  const ConfigDocument& route = (*routes)[static_cast<std::size_t>(route_number - 1)];
  return route.is_object() ? &route : nullptr;
}

// The separators must match those in the builder's route prefix, since without_route_prefix
// compares this text with the message. A missing name leaves its place empty and keeps the
// separators.
std::string names_of(const ConfigDocument& route) {
  return member(route, "operator") + " / " + member(route, "line") + " / " + member(route, "station") + " / " +
         member(route, "direction");
}

// The builder names the failing route before the source's message: "route 3 (A / B / C / D): ".
// The detail is the source's message alone, since the lead sentence names the route already.
std::string without_route_prefix(std::string_view message, int route_number, const ConfigDocument& document) {
  const std::string start = "route " + std::to_string(route_number) + " (";
  if (!message.starts_with(start)) return std::string(message);
  // The full names are tried first because a name may itself contain "): ", where the plain search
  // below would cut too early. With matching names, "route 3 (A / B / C / D): timeout" becomes
  // "timeout".
  if (const ConfigDocument* route = route_of(document, route_number)) {
    const std::string whole = start + names_of(*route) + "): ";
    if (message.starts_with(whole)) return std::string(message.substr(whole.size()));
  }
  // The names may differ from the document's (changed since the run began): the first "): ".
  const auto end = message.find("): ", start.size());
  return end == std::string_view::npos ? std::string(message) : std::string(message.substr(end + 3));
}

bool starts_with_any(std::string_view message, std::initializer_list<std::string_view> starts) {
  for (std::string_view start : starts) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

// The lead of a failure of the whole build, by the builder's own words for it.
std::optional<std::string> build_lead(std::string_view message) {
  if (starts_with_any(message, {"holiday ", "Cabinet Office holiday"})) return "祝日データを取得できませんでした";
  // Returned unchanged, which makes update_failure_text see a lead equal to the message and leave
  // the detail empty.
  if (message == "別のKivanto更新が実行中です") return std::string(message);
  if (message == "更新lockを作成できません") return "更新を開始できませんでした";
  if (starts_with_any(message, {"cannot write ", "cannot remove "})) return "データベースを書き込めませんでした";
  if (message.starts_with("ODPT Challenge 2026 license expired")) {
    return "ODPT Challenge 2026のデータは利用期限を過ぎました";
  }
  // This test and the next must stay ahead of the broad "config" beginning below, which would
  // match both messages and blame the settings file.
  if (message == "configured timetable validity does not include the current Tokyo date") {
    return "今日の日付を含む時刻表がありません";
  }
  if (message == "configure at least one route") return "路線が登録されていません";
  if (starts_with_any(message, {"cannot read ", "config", "v1 supports", "timeout ", "profile ", "odpt_token_env",
                                "challenge_opt_in", "routes ", "holiday_url", "holiday_cache"})) {
    return "設定を読み込めませんでした";
  }
  if (starts_with_any(message, {"payload", "route[", "pdb", "database"})) return "データベースを作成できませんでした";
  return std::nullopt;
}

// The -1 for any other character doubles as the test for a valid escape in both decoders.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query with its escapes undone when that gives readable text; otherwise as it was.
std::string readable_query(std::string_view query) {
  std::string decoded;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // An escape cut short at the end, such as "%4", is copied as it stands. Decoding is a single
    // pass, so "%2541" becomes "%41" and not "A".
    if (query[i] == '%' && i + 2 < query.size() && hex_value(query[i + 1]) >= 0 && hex_value(query[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(query[i + 1]) * 16 + hex_value(query[i + 2]));
      i += 2;
    } else {
      decoded += query[i];
    }
  }
  // All or nothing: one byte sequence that is not UTF-8, or one control character such as an
  // escaped line feed, returns the whole query undecoded.
  if (!text::is_valid_utf8(decoded)) return std::string(query);
  for (unsigned char c : decoded) {
    if (c < 0x20 || c == 0x7f) return std::string(query);
  }
  return decoded;
}

// Compares only the end of the name, ignoring letter case, so "acl:consumerKey" and "ConsumerKey"
// both match. The cast matters because std::tolower is undefined for negative char values.
bool is_token_key(std::string_view key) {
  constexpr std::string_view token = "consumerkey";
  if (key.size() < token.size()) return false;
  const std::string_view end = key.substr(key.size() - token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) != token[i]) return false;
  }
  return true;
}

// Every parameter whose name, escapes undone, ends in "consumerKey" gets the value REDACTED,
// so a token shows neither plain nor escaped.
std::string without_token(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    // The last parameter has no "&" after it, so npos is clamped to the query's size, which is
    // also what ends the loop. Empty parameters and a trailing "&" are kept.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view parameter = query.substr(start, end - start);
    const std::size_t equals = parameter.find('=');
    const std::string_view key = parameter.substr(0, equals);
    // The decoded name serves only the test; the output keeps the original spelling, so
    // "acl%3AconsumerKey=x" becomes "acl%3AconsumerKey=REDACTED".
    std::string decoded_key;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (key[i] == '%' && i + 2 < key.size() && hex_value(key[i + 1]) >= 0 && hex_value(key[i + 2]) >= 0) {
        decoded_key += static_cast<char>(hex_value(key[i + 1]) * 16 + hex_value(key[i + 2]));
        i += 2;
      } else {
        decoded_key += key[i];
      }
    }
    // "acl%3AconsumerKey%3Dvalue": the equals sign itself may be escaped.
    if (equals == std::string_view::npos) {
      const std::size_t escaped = decoded_key.find('=');
      if (escaped != std::string::npos && is_token_key(decoded_key.substr(0, escaped))) {
        // Name and value are one escaped piece here, so the name is written out afresh in its
        // plain form.
        out += "acl:consumerKey=REDACTED";
      } else {
        out += parameter;
      }
    } else if (is_token_key(decoded_key)) {
      out += std::string(key) + "=REDACTED";
    } else {
      out += parameter;
    }
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

std::string readable_address(std::string_view address) {
  // A closing parenthesis right after the address belongs to the sentence around it.
  std::string_view tail;
  // Peels punctuation off the end one character at a time. From "a?b=1)," the comma goes first,
  // then the parenthesis, which has no opening partner; "a(b)" keeps its own.
  while (!address.empty() && (address.back() == ')' || address.back() == ',' || address.back() == ';')) {
    const std::size_t opened = std::count(address.begin(), address.end(), '(');
    const std::size_t closed = std::count(address.begin(), address.end(), ')');
    if (address.back() == ')' && closed <= opened) break;
    // Grows the tail to the left by one character, which works because it directly follows the
    // address in the same buffer.
    tail = std::string_view(address.data() + address.size() - 1, tail.size() + 1);
    address.remove_suffix(1);
  }
  const std::size_t question = address.find('?');
  std::string out(address.substr(0, question));
  // Tokens are replaced before decoding as well, because "consumerKey=ab%26cd" decoded first would
  // become "consumerKey=ab&cd" and only "ab" would then be hidden.
  if (question != std::string_view::npos) {
    // Again after decoding: an escaped "&" may have hidden a parameter of its own.
    out += "?" + without_token(readable_query(without_token(address.substr(question + 1))));
  }
  return out + std::string(tail);
}

}  // namespace

// The message counts from 0 and the result from 1: "routes[2].line" gives 3. Reading stops once
// the index reaches 1000, which rules out overflow; "routes[12345]" stops after 1234, finds "5"
// instead of "]" and gives 0.
int configuration_route_number(std::string_view message) {
  if (!message.starts_with("routes[")) return 0;
  std::size_t position = 7;
  int index = 0;
  bool digits = false;
  while (position < message.size() && std::isdigit(static_cast<unsigned char>(message[position])) != 0 &&
         index < 1000) {
    index = index * 10 + (message[position] - '0');
    digits = true;
    ++position;
  }
  if (!digits || position >= message.size() || message[position] != ']') return 0;
  return index + 1;
}

std::string route_label(const ConfigDocument& document, int route_number) {
  std::string label = "#" + std::to_string(route_number);
  if (const ConfigDocument* route = route_of(document, route_number)) label += " " + names_of(*route);
  return label;
}

std::string readable_addresses(std::string_view message) {
  std::string out;
  std::size_t position = 0;
  while (position < message.size()) {
    const std::size_t start = message.find("https://", position);
    if (start == std::string_view::npos) break;
    std::size_t end = start;
    // Whitespace or a quotation mark ends an address. The scheme contains neither, so each round
    // moves forward by at least its length.
    while (end < message.size() && std::isspace(static_cast<unsigned char>(message[end])) == 0 &&
           message[end] != '\'' && message[end] != '"') {
      ++end;
    }
    out += message.substr(position, start - position);
    out += readable_address(message.substr(start, end - start));
    position = end;
  }
  out += message.substr(position);
  return out;
}

FailureText update_failure_text(std::string_view message, int route_number, const ConfigDocument& document) {
  FailureText text;
  if (route_number > 0) {
    text.route_number = route_number;
    text.lead = route_label(document, route_number) + " の時刻表を取得できませんでした";
    text.detail = readable_addresses(without_route_prefix(message, route_number, document));
    return text;
  }
  // The message stays whole in this branch, so the detail may say "routes[2]" under a lead that
  // says "#3"; both mean the same row.
  if (const int configured = configuration_route_number(message); configured > 0) {
    text.route_number = configured;
    text.lead = route_label(document, configured) + " の設定に誤りがあります";
    text.detail = readable_addresses(message);
    return text;
  }
  text.lead = build_lead(message).value_or("時刻表を更新できませんでした");
  // A lead that is the message itself needs no detail below it.
  if (text.lead != message) text.detail = readable_addresses(message);
  return text;
}

FailureText save_failure_text(std::string_view message, const ConfigDocument& document) {
  FailureText text;
  // The state files' own prefix says what the lead sentence says already.
  constexpr std::string_view saving = "設定を保存できません: ";
  // Has to be removed before the route is looked for, because configuration_route_number examines
  // only the beginning of the message.
  if (message.starts_with(saving)) message.remove_prefix(saving.size());
  if (const int configured = configuration_route_number(message); configured > 0) {
    text.route_number = configured;
    text.lead = route_label(document, configured) + " を保存できませんでした";
  } else {
    text.lead = "設定を保存できませんでした";
  }
  text.detail = readable_addresses(message);
  return text;
}

}  // namespace kivanto::updater
