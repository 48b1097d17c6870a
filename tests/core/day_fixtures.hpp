#pragma once
// A three-week database around Golden Week 2026 whose days exercise every way the handheld picks a
// day's departures: public holidays on weekdays (a Monday among them), plain Sundays and
// Saturdays, exceptions pointing at a profile (two dates sharing one), at an empty profile and at
// profile 0, a route without Saturday and holiday lists, and departures after midnight.

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "support/palm_report.hpp"
#include "support/test_support.hpp"

namespace kivanto::testing {

// 2026-04-01T00:00:00+09:00 in Palm seconds.
inline constexpr std::int64_t kGoldenWeekGenerated = 1774969200 + PALM_UNIX_EPOCH_DELTA;

inline DatabaseData golden_week_database() {
  RouteData rail;
  rail.mode = MODE_RAIL;
  rail.policy_flags = POLICY_PERSONAL_ONLY;
  rail.operator_name = "都営地下鉄";
  rail.line = "大江戸線";
  rail.station = "六本木";
  rail.direction = "都庁前方面";
  rail.source = "odpt-toei";
  rail.provider_mask = PROVIDER_ODPT;
  rail.weekday = {307, 1450};
  rail.saturday = {450};
  rail.holiday = {360, 1799};
  rail.special_profiles = {{600, 1441}, {}};
  rail.exceptions = {{20260430, 0}, {20260502, 1}, {20260505, 1}, {20260507, 2}};

  RouteData bus;
  bus.mode = MODE_BUS;
  bus.operator_name = "東急バス";
  bus.line = "渋11";
  bus.station = "渋谷駅";
  bus.direction = "田園調布駅行";
  bus.source = "gtfs-tokyu";
  bus.provider_mask = PROVIDER_GTFS;
  bus.weekday = {400};
  bus.exceptions = {{20260511, 0}};

  DatabaseData data;
  data.generated_seconds = kGoldenWeekGenerated;
  data.coverage_start = 20260427;  // a Monday
  data.coverage_end = 20260517;    // a Sunday
  data.holidays = {20260429, 20260503, 20260504, 20260505, 20260506};
  data.routes = {rail, bus};
  data.provider_mask = PROVIDER_ODPT | PROVIDER_GTFS;
  return data;
}

// Writes `data` as a database file the way the builder does, checks the file with the
// independent Palm reader, and returns the path.
inline std::filesystem::path write_checked_database(const DatabaseData& data, const std::filesystem::path& path) {
  const std::string payload = build_payload(data);
  write_bytes(path, build_pdb(payload, data.generated_seconds));
  EXPECT_EQ(palm_pdb_report(path), expected_palm_report(data.generated_seconds, payload));
  return path;
}

}  // namespace kivanto::testing
