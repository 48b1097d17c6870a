#pragma once
// The builder's pipeline: from a parsed configuration to the bytes of a database file, and one
// whole update from a configuration file to a database file on disk (builder/update.hpp).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/update.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "network/transport.hpp"

namespace kivanto {

// The last Tokyo date on which ODPT Challenge 2026 data may be used.
inline constexpr std::chrono::year_month_day CHALLENGE_LICENSE_END{
    std::chrono::year(2027), std::chrono::March, std::chrono::day(14)};

// Generates the complete database file for `config` at the instant `generated`. Source warnings
// are appended to `warnings` when it is given (each distinct route's once).
std::string generate_database(const Config& config, HttpTransport& transport, Instant generated,
                              const Environment& environment, std::vector<std::string>* warnings = nullptr);

namespace generation::detail {

ValidationError challenge_expired_error();
bool is_past_challenge_license(std::chrono::year_month_day reference_date);

// Whether the file is a readable database with at least one Challenge route. Never fails.
bool pdb_contains_challenge(const std::filesystem::path& path) noexcept;

// Deletes the file if it exists; KivantoUpdateError "cannot remove expired Challenge output
// <path>: <description>" when it exists and cannot be deleted.
void remove_expired_output(const std::filesystem::path& path);

// The inclusive date range every route of a database is valid in: the sources' coverage narrowed
// by each route's own bounds (0 leaves a side open). May come out empty (start after end).
struct DateWindow {
  DateValue start = 0;
  DateValue end = 0;
  bool contains(DateValue date) const { return date >= start && date <= end; }
};
DateWindow validity_window(const std::vector<RouteData>& routes, DateValue sources_start, DateValue sources_end);

// Keeps only the exceptions and holidays inside the window.
void trim_to_window(DatabaseData& database, DateWindow window);

// The process environment as a map.
Environment process_environment();

}  // namespace generation::detail
}  // namespace kivanto
