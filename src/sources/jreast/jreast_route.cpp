#include "sources/jreast/jreast_route.hpp"

#include "core/departures.hpp"
#include "core/errors.hpp"
#include "core/hosts.hpp"

namespace kivanto::jreast {

namespace {

constexpr std::string_view CACHE_FOLDER = "jreast_html";

PageCache page_cache(const Config& config, WallClock clock) {
  return PageCache(detail::jreast_cache_directory(config), std::chrono::seconds(JREAST_CACHE_MAX_AGE_SECONDS), ".html",
                   std::move(clock));
}

// The timetable host and the page limit, so that a redirect elsewhere or an oversized body fails
// inside the transport.
HttpRequest site_request(std::string_view url, int timeout) {
  HttpRequest request(std::string(url), timeout);
  request.maximum_bytes = static_cast<std::int64_t>(MAX_HTML_BYTES);
  request.permitted_hosts = std::set<std::string>{std::string(hosts::JREAST_TIMETABLES)};
  return request;
}

DateValue shifted(std::chrono::year_month_day date, int days) {
  return date_value(std::chrono::year_month_day{std::chrono::sys_days(date) + std::chrono::days(days)});
}

}  // namespace

namespace detail {

std::filesystem::path jreast_cache_directory(const Config& config) {
  return config.holiday_cache.parent_path() / CACHE_FOLDER;
}

std::filesystem::path jreast_cache_file(const Config& config, std::string_view url) {
  return jreast_cache_directory(config) / (sha256_hex(url) + ".html");
}

std::string fetch_jreast_html(std::string_view url, const Config& config, HttpTransport& transport, WallClock clock,
                              PageMemo* pages) {
  if (pages != nullptr) {
    if (const std::string* kept = pages->find(url)) return *kept;
  }
  const auto keep = [&](std::string bytes) {
    if (pages != nullptr) pages->keep(url, bytes);
    return bytes;
  };
  const PageCache cache = page_cache(config, std::move(clock));
  if (std::optional<std::string> cached = cache.read_fresh(url, MAX_HTML_BYTES)) {
    try {
      decode_html(*cached, "cached JR East page");
      return keep(std::move(*cached));
    } catch (const JrEastError&) {
      // An unreadable copy is only a miss.
    }
  }
  std::string bytes = transport.get_bytes(site_request(url, config.timeout));
  try {
    decode_html(bytes, "JR East page");
  } catch (const JrEastError& error) {
    throw_with_context(ErrorKind::provider, "JR East timetable response is invalid: ", error);
  }
  cache.store(url, bytes);
  return keep(std::move(bytes));
}

void invalidate_jreast_cache(const Config& config, std::string_view url, PageMemo* pages) noexcept {
  try {
    if (pages != nullptr) pages->forget(url);
    page_cache(config, system_wall_clock()).remove(url);
  } catch (...) {
    // Deleting is only a courtesy to the next run.
  }
}

}  // namespace detail

RouteData fetch_jreast_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                             std::chrono::year_month_day reference_date, WallClock clock, PageMemo* pages) {
  if (!route.station_page_url) throw ValidationError("JR East route has no station page URL");
  const std::string& station_page = *route.station_page_url;

  TimetablePage weekday;
  TimetablePage holiday;
  try {
    const std::string station_raw = detail::fetch_jreast_html(station_page, config, transport, clock, pages);
    std::vector<RouteEntry> rows;
    try {
      rows = parse_station_page_html(station_raw, station_page);
    } catch (const JrEastError&) {
      detail::invalidate_jreast_cache(config, station_page, pages);
      throw;
    }
    const RouteEntry& row = select_route(rows, route.line, route.direction);
    if (detail::collapse_whitespace(route.station) != row.station) {
      throw JrEastError("station page does not match the configured station name");
    }
    const auto read_page = [&](const std::string& page_url, std::string_view day_type) {
      const std::string raw = detail::fetch_jreast_html(page_url, config, transport, clock, pages);
      try {
        return parse_timetable_html(raw, page_url, row.station, row.line, row.direction, day_type);
      } catch (const JrEastError&) {
        detail::invalidate_jreast_cache(config, page_url, pages);
        throw;
      }
    };
    weekday = read_page(row.weekday_url, "weekday");
    holiday = read_page(row.holiday_url, "holiday");
  } catch (const JrEastError& error) {
    throw_with_context(ErrorKind::provider, "JR East timetable could not be used: ", error);
  }

  RouteData data;
  departures::copy_route_identity(data, route, MODE_RAIL, PROVIDER_JREAST);
  data.weekday = departures::normalize_minutes(weekday.times, "JR East weekday");
  data.saturday = departures::normalize_minutes(holiday.times, "JR East Saturday");
  data.holiday = departures::normalize_minutes(holiday.times, "JR East holiday");
  data.validity_start = shifted(reference_date, -1);
  data.validity_end = shifted(reference_date, 31);
  const int left_out = weekday.conditional_count + holiday.conditional_count;
  if (left_out > 0) {
    data.warnings.push_back("JR東日本 " + route.station + " " + route.line + ": 運転日注記付きの発車" +
                            std::to_string(left_out) + "件を安全のため除外しました");
  }
  return data;
}

std::vector<StationEntry> fetch_jreast_station_entries(std::string_view query, HttpTransport& transport, int timeout) {
  try {
    const std::string search_url = build_station_search_url(query);
    const std::string raw = transport.get_bytes(site_request(search_url, timeout));
    return parse_station_search_html(raw, search_url);
  } catch (const JrEastError& error) {
    throw_with_context(ErrorKind::updater, "JR東日本の駅検索に失敗しました: ", error);
  } catch (const KivantoUpdateError& error) {
    throw_with_context(ErrorKind::updater, "JR東日本の駅検索に失敗しました: ", error);
  }
}

std::vector<RouteEntry> fetch_jreast_route_entries(std::string_view station_page_url, HttpTransport& transport,
                                                   int timeout) {
  try {
    const std::string page_url = validate_station_page_url(station_page_url);
    const std::string raw = transport.get_bytes(site_request(page_url, timeout));
    return parse_station_page_html(raw, page_url);
  } catch (const JrEastError& error) {
    throw_with_context(ErrorKind::updater, "JR東日本の路線一覧取得に失敗しました: ", error);
  } catch (const KivantoUpdateError& error) {
    throw_with_context(ErrorKind::updater, "JR東日本の路線一覧取得に失敗しました: ", error);
  }
}

}  // namespace kivanto::jreast
