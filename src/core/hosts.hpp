#pragma once
// The fixed web hosts this system talks to, and the base addresses more than one library builds
// from them. Every pinned transport, address rule and default lives off these, so a host is spelled
// in exactly one place; an origin only one source uses sits in that source's address rules.

#include <string_view>

namespace kivanto::hosts {

inline constexpr std::string_view ODPT_PUBLIC_API = "api-public.odpt.org";
inline constexpr std::string_view ODPT_AUTH_API = "api.odpt.org";
inline constexpr std::string_view ODPT_CATALOG = "ckan.odpt.org";
inline constexpr std::string_view ODPT_DEVELOPER = "developer.odpt.org";
inline constexpr std::string_view GTFS_REPOSITORY = "api.gtfs-data.jp";
inline constexpr std::string_view CABINET_OFFICE_HOLIDAYS = "www8.cao.go.jp";
inline constexpr std::string_view JREAST_TIMETABLES = "timetables.jreast.co.jp";
inline constexpr std::string_view TOKYOMETRO_SITE = "www.tokyometro.jp";
// The printable-timetable edition service. No public document names its host, so this is our own
// choice; when it cannot be reached a route keeps its configured edition and says so.
inline constexpr std::string_view TOKYOMETRO_EDITIONS = "api.tokyometro.jp";
inline constexpr std::string_view CREATIVE_COMMONS = "creativecommons.org";

}  // namespace kivanto::hosts

namespace kivanto {

inline constexpr std::string_view ODPT_PUBLIC_BASE = "https://api-public.odpt.org/api/v4";
inline constexpr std::string_view ODPT_AUTH_BASE = "https://api.odpt.org/api/v4";
inline constexpr std::string_view DEFAULT_HOLIDAY_URL = "https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv";

// The derived constants must never drift from their hosts.
static_assert(ODPT_PUBLIC_BASE.substr(8, hosts::ODPT_PUBLIC_API.size()) == hosts::ODPT_PUBLIC_API);
static_assert(ODPT_AUTH_BASE.substr(8, hosts::ODPT_AUTH_API.size()) == hosts::ODPT_AUTH_API);
static_assert(DEFAULT_HOLIDAY_URL.substr(8, hosts::CABINET_OFFICE_HOLIDAYS.size()) == hosts::CABINET_OFFICE_HOLIDAYS);

}  // namespace kivanto
