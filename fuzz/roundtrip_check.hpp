#pragma once
// The property both payload fuzz targets hold the code to: whatever the reader accepts, the
// writer turns back into the same bytes. The one allowed difference is a CP932 name field that
// used one of the code page's duplicate encodings (NEC and IBM rows map to the same characters,
// and the writer always picks one of them); the rebuilt bytes must then read back identically.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/payload.hpp"

namespace kivanto::fuzzing {

[[noreturn]] inline void property_broken(const char* what) {
  std::fprintf(stderr, "round-trip property broken: %s\n", what);
  std::abort();
}

// True when byte `offset` of the payload lies in one of the four CP932 name fields of a route.
inline bool in_name_field(const DatabaseData& data, std::size_t offset) {
  std::size_t at = static_cast<std::size_t>(PAYLOAD_HEADER_SIZE) + 4 * data.holidays.size();
  for (const auto& route : data.routes) {
    if (offset >= at + 16 && offset < at + 112) return true;
    at += static_cast<std::size_t>(ROUTE_PREFIX_SIZE) +
          2 * (route.weekday.size() + route.saturday.size() + route.holiday.size());
    for (const auto& profile : route.special_profiles) at += 4 + 2 * profile.size();
    at += 8 * route.exceptions.size();
  }
  return false;
}

inline void check_payload_round_trip(std::string_view original, const DatabaseData& parsed) {
  std::string rebuilt;
  try {
    rebuilt = build_payload(parsed);
  } catch (const ValidationError& error) {
    std::fprintf(stderr, "writer refused what the reader accepted: %s\n", error.what());
    std::abort();
  }
  if (rebuilt == original) return;
  if (rebuilt.size() != original.size()) property_broken("rebuilt payload has another size");
  for (std::size_t i = 0; i < rebuilt.size(); ++i) {
    if (rebuilt[i] != original[i] && !in_name_field(parsed, i)) property_broken("bytes differ outside name fields");
  }
  if (!(parse_payload(rebuilt) == parsed)) property_broken("rebuilt payload reads differently");
}

}  // namespace kivanto::fuzzing
