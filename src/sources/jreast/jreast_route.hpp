#pragma once
// A configured JR East route as one RouteData, and the two listings the updater's picker shows.
//
// Every run reads the station page again (its timetable links name the current revision), finds
// the configured line and direction and follows that row's weekday and holiday links. Pages are
// cached on disk for six hours beside the holiday cache ("jreast_html"); a page that fails to read
// is dropped from the cache at once so that the next run fetches it afresh. A stale page is never
// used when the site cannot be reached.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/page_memo.hpp"
#include "core/payload.hpp"
#include "network/page_cache.hpp"
#include "network/transport.hpp"
#include "sources/jreast/jreast_pages.hpp"
#include "sources/jreast/jreast_timetable.hpp"

namespace kivanto::jreast {

inline constexpr std::int64_t JREAST_CACHE_MAX_AGE_SECONDS = 21600;
inline constexpr int PICKER_TIMEOUT_SECONDS = 20;

// The route's timetable; ValidationError without a station page, ProviderError for anything the
// site or its pages do wrong (transport failures pass through unchanged). With `pages`, a page
// another route of the build already read is served from there.
RouteData fetch_jreast_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                             std::chrono::year_month_day reference_date, WallClock clock = system_wall_clock(),
                             PageMemo* pages = nullptr);

// The stations of a search for the typed text. UpdaterError "JR東日本の駅検索に失敗しました: ...".
// Requests are pinned to the timetable host with the page limit. No cache.
std::vector<StationEntry> fetch_jreast_station_entries(std::string_view query, HttpTransport& transport,
                                                       int timeout = PICKER_TIMEOUT_SECONDS);

// The lines and directions of a station page. UpdaterError "JR東日本の路線一覧取得に失敗しました: ...".
std::vector<RouteEntry> fetch_jreast_route_entries(std::string_view station_page_url, HttpTransport& transport,
                                                   int timeout = PICKER_TIMEOUT_SECONDS);

namespace detail {

// The folder of the holiday cache file, then "jreast_html".
std::filesystem::path jreast_cache_directory(const Config& config);

// That folder / sha256(url) + ".html".
std::filesystem::path jreast_cache_file(const Config& config, std::string_view url);

// The page bytes: the build's copy in `pages`, else a fresh cached copy that still reads as HTML,
// else the network (then stored). ProviderError "JR East timetable response is invalid: ..." for
// a response that is not a page.
std::string fetch_jreast_html(std::string_view url, const Config& config, HttpTransport& transport,
                              WallClock clock = system_wall_clock(), PageMemo* pages = nullptr);

// Deletes the page's cache file (and the build's copy); failures are ignored.
void invalidate_jreast_cache(const Config& config, std::string_view url, PageMemo* pages = nullptr) noexcept;

}  // namespace detail
}  // namespace kivanto::jreast
