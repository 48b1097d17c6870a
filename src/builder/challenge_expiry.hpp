#pragma once
// The end of the ODPT Challenge 2026 licence: the date rule, the one message, and the removal of
// an earlier database that still holds such data. A whole update (update.cpp) and the generation
// step apply it; the desktop updater may ask the same questions of a file.

#include <chrono>
#include <filesystem>

#include "core/errors.hpp"

namespace kivanto {

// The last Tokyo date on which ODPT Challenge 2026 data may be used.
inline constexpr std::chrono::year_month_day CHALLENGE_LICENSE_END{std::chrono::year(2027), std::chrono::March,
                                                                   std::chrono::day(14)};

// ValidationError "ODPT Challenge 2026 license expired on 2027-03-14".
ValidationError challenge_expired_error();

// Whether a run with this reference date (Tokyo) is past the licence: from 2027-03-15 on.
bool is_past_challenge_license(std::chrono::year_month_day reference_date);

// Whether the file is a readable database with at least one Challenge route. Never fails.
bool pdb_contains_challenge(const std::filesystem::path& path) noexcept;

// Deletes the file if it exists; KivantoUpdateError "cannot remove expired Challenge output
// <path>: <description>" when it exists and cannot be deleted.
void remove_expired_output(const std::filesystem::path& path);

}  // namespace kivanto
