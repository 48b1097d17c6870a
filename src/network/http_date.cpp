#include "network/http_date.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace kivanto::network::detail {
namespace {

std::optional<int> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = text::ascii_lower(name);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

bool is_day_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kDays{"mon",      "tue",    "wed",      "thu",     "fri",
                                                          "sat",      "sun",    "monday",   "tuesday", "wednesday",
                                                          "thursday", "friday", "saturday", "sunday"};
  const std::string lower = text::ascii_lower(name);
  return std::find(kDays.begin(), kDays.end(), lower) != kDays.end();
}

std::optional<int> small_number(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits || !text::is_ascii_digits(text)) return std::nullopt;
  return std::stoi(std::string(text));
}

std::optional<int> zone_offset_minutes(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && text::is_ascii_digits(zone.substr(1))) {
    const int hours = std::stoi(std::string(zone.substr(1, 2)));
    const int minutes = std::stoi(std::string(zone.substr(3, 2)));
    if (minutes > 59) return std::nullopt;
    const int total = hours * 60 + minutes;
    return zone[0] == '-' ? -total : total;
  }
  static constexpr std::array<std::pair<std::string_view, int>, 12> kNamed{{{"gmt", 0},
                                                                            {"ut", 0},
                                                                            {"utc", 0},
                                                                            {"z", 0},
                                                                            {"est", -300},
                                                                            {"edt", -240},
                                                                            {"cst", -360},
                                                                            {"cdt", -300},
                                                                            {"mst", -420},
                                                                            {"mdt", -360},
                                                                            {"pst", -480},
                                                                            {"pdt", -420}}};
  const std::string lower = text::ascii_lower(zone);
  for (const auto& [name, offset] : kNamed) {
    if (lower == name) return offset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto start = text.find_first_not_of(" \t,", position);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(" \t,", start);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    position = end;
  }
  if (!tokens.empty() && is_day_name(tokens.front())) tokens.erase(tokens.begin());

  std::string_view day_text, month_text, year_text, time_text, zone_text;
  if (tokens.size() >= 2 && tokens[0].find('-') != std::string_view::npos) {
    // RFC 850: 06-Nov-94 08:49:37 GMT
    const std::string_view date = tokens[0];
    const auto first = date.find('-');
    const auto second = date.find('-', first + 1);
    if (second == std::string_view::npos || tokens.size() > 3) return std::nullopt;
    day_text = date.substr(0, first);
    month_text = date.substr(first + 1, second - first - 1);
    year_text = date.substr(second + 1);
    time_text = tokens[1];
    if (tokens.size() == 3) zone_text = tokens[2];
  } else if (tokens.size() >= 4 && month_number(tokens[0])) {
    // asctime: Nov  6 08:49:37 1994
    if (tokens.size() > 5) return std::nullopt;
    month_text = tokens[0];
    day_text = tokens[1];
    time_text = tokens[2];
    year_text = tokens[3];
    if (tokens.size() == 5) zone_text = tokens[4];
  } else if (tokens.size() == 4 || tokens.size() == 5) {
    // RFC 5322: 06 Nov 1994 08:49:37 GMT
    day_text = tokens[0];
    month_text = tokens[1];
    year_text = tokens[2];
    time_text = tokens[3];
    if (tokens.size() == 5) zone_text = tokens[4];
  } else {
    return std::nullopt;
  }

  const auto day = small_number(day_text, 1, 2);
  const auto month = month_number(month_text);
  auto year = small_number(year_text, 2, 4);
  if (!day || !month || !year) return std::nullopt;
  if (year_text.size() == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_text.size() == 3) *year += 1900;
  if (*year < 1) return std::nullopt;

  const auto first_colon = time_text.find(':');
  const auto second_colon = time_text.find(':', first_colon == std::string_view::npos ? 0 : first_colon + 1);
  if (first_colon == std::string_view::npos) return std::nullopt;
  const auto hour = small_number(time_text.substr(0, first_colon), 1, 2);
  const auto minute = small_number(
      time_text.substr(first_colon + 1, second_colon == std::string_view::npos ? std::string_view::npos
                                                                               : second_colon - first_colon - 1),
      2, 2);
  std::optional<int> second = 0;
  if (second_colon != std::string_view::npos) second = small_number(time_text.substr(second_colon + 1), 2, 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  int offset = 0;
  if (!zone_text.empty()) {
    const auto zone = zone_offset_minutes(zone_text);
    if (!zone) return std::nullopt;
    offset = *zone;
  }

  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  const auto local = std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                     std::chrono::seconds{*second};
  return local - std::chrono::minutes{offset};
}

}  // namespace kivanto::network::detail
