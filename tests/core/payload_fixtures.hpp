#pragma once
// Databases shared by the payload and container tests: a small one that touches every block
// kind, and the largest one the format allows.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/payload.hpp"

namespace kivanto::testing {

// The message of the ValidationError that `action` throws, or "<no error>".
inline std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ValidationError& error) {
    return error.what();
  }
  return "<no error>";
}

inline std::string be16(std::uint32_t value) {
  return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

inline std::string be32(std::uint32_t value) { return be16(value >> 16) + be16(value & 0xFFFF); }

inline RouteData simple_route(std::string source = "ODPT.Test", int provider = PROVIDER_ODPT) {
  RouteData route;
  route.mode = MODE_RAIL;
  route.operator_name = "Operator";
  route.line = "Line";
  route.station = "Station";
  route.direction = "Direction";
  route.source = std::move(source);
  route.weekday = {300, 360};
  route.provider_mask = provider;
  return route;
}

inline DatabaseData database_of(std::vector<RouteData> routes) {
  DatabaseData data;
  data.generated_seconds = 3'000'000'000;
  data.coverage_start = 20260401;
  data.coverage_end = 20260630;
  data.holidays = {20260429, 20260503};
  for (const auto& route : routes) data.provider_mask |= route.provider_mask;
  data.routes = std::move(routes);
  return data;
}

// Two routes, every block kind present: holidays, all three lists, profiles (one empty), and
// exceptions pointing at no service and at a profile.
inline DatabaseData rich_database() {
  RouteData first = simple_route();
  first.operator_name = "東京";
  first.policy_flags = POLICY_PERSONAL_ONLY | POLICY_CHALLENGE;
  first.saturday = {0, 1799};
  first.holiday = {1440};
  first.special_profiles = {{400, 500}, {}};
  first.exceptions = {{20260401, 0}, {20260505, 2}, {20260630, 1}};
  RouteData second = simple_route("gtfs-toei", PROVIDER_GTFS);
  second.mode = MODE_BUS;
  second.weekday = {};
  second.holiday = {5, 6, 7};
  second.special_profiles = {{1}};
  second.exceptions = {{20260410, 1}};
  return database_of({first, second});
}

// Byte offset of each route block inside the payload of `data`.
inline std::vector<std::size_t> route_offsets(const DatabaseData& data) {
  std::vector<std::size_t> offsets;
  std::size_t at = 24 + 4 * data.holidays.size();
  for (const auto& route : data.routes) {
    offsets.push_back(at);
    at += 128 + 2 * (route.weekday.size() + route.saturday.size() + route.holiday.size());
    for (const auto& profile : route.special_profiles) at += 4 + 2 * profile.size();
    at += 8 * route.exceptions.size();
  }
  return offsets;
}

inline DepartureList ascending(std::size_t count, int first = 0) {
  DepartureList values;
  for (std::size_t i = 0; i < count; ++i) values.push_back(first + static_cast<int>(i));
  return values;
}

// Every limit at its maximum: 15 routes, 96 holidays, 8 profiles and 96 exceptions per route,
// 384-value regular lists and profiles that bring the total to exactly 24576 departures.
inline DatabaseData maximal_database() {
  std::vector<DateValue> dates;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 28; ++day) dates.push_back(20260000 + month * 100 + day);
  }
  std::vector<RouteData> routes;
  std::size_t spare = MAX_TOTAL_DEPARTURES - MAX_ROUTES * 3 * MAX_DEPARTURES;  // 7296 for 120 profiles
  for (int index = 0; index < MAX_ROUTES; ++index) {
    RouteData route =
        simple_route(index % 2 == 0 ? "ODPT.Route" : "GTFS.Route", index % 2 == 0 ? PROVIDER_ODPT : PROVIDER_GTFS);
    route.operator_name = "あああああああああああ";  // 22 of the 23 text bytes
    route.weekday = ascending(MAX_DEPARTURES);
    route.saturday = ascending(MAX_DEPARTURES, 100);
    route.holiday = ascending(MAX_DEPARTURES, 1000);
    for (int profile = 0; profile < MAX_SPECIAL_PROFILES; ++profile) {
      const std::size_t profiles_left = static_cast<std::size_t>((MAX_ROUTES - index) * MAX_SPECIAL_PROFILES - profile);
      const std::size_t size = (spare + profiles_left - 1) / profiles_left;
      route.special_profiles.push_back(ascending(size, 10));
      spare -= size;
    }
    for (int entry = 0; entry < MAX_EXCEPTION_DATES; ++entry) {
      route.exceptions.push_back({dates[static_cast<std::size_t>(entry) * 3 + 1], entry % 9});
    }
    routes.push_back(route);
  }
  DatabaseData data = database_of(routes);
  data.coverage_start = 20260101;
  data.coverage_end = 20261231;
  data.holidays.clear();
  for (int i = 0; i < MAX_HOLIDAYS; ++i) data.holidays.push_back(dates[static_cast<std::size_t>(i) * 3]);
  return data;
}

// What parse_payload gives back for data that build_payload accepted: the same routes with their
// derived provider bit, no validity bounds and no warnings.
inline DatabaseData as_read_back(DatabaseData data) {
  for (auto& route : data.routes) {
    route.validity_start = 0;
    route.validity_end = 0;
    route.warnings.clear();
  }
  return data;
}

}  // namespace kivanto::testing
