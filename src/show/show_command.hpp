#pragma once
// kivanto-show: what the handheld will show from a database file, without a Palm. Without a date
// it summarises the database; with --date it reads each day the way the handheld does (category,
// then each route's regular list or exception profile) and prints the departures.

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/payload.hpp"

namespace kivanto::show {

// Members keep the order they are written in, so the document reads like the readable view.
using Json = nlohmann::ordered_json;

inline constexpr int MAX_DAYS = 400;

// The database summary: generation time in Tokyo, coverage, holidays, and every route with its
// names, policy in words, list sizes, special profiles and exception dates.
std::string summary_text(const DatabaseData& data);
Json summary_json(const DatabaseData& data);

// `days` consecutive days from `first` (a valid date value), read as the handheld reads them.
// The JSON form is {"days": [{"date", "category", "routes": [{"route", "departures",
// "in_service", ...}]}]}; scripts rely on those members, others may be added.
std::string days_text(const DatabaseData& data, DateValue first, int days);
Json days_json(const DatabaseData& data, DateValue first, int days);

// Runs the command on the arguments (without the program name): 0 success, 1 failure (one
// "error: ..." line, the builder's own words for a file that is not a valid database), 2 a
// malformed command line.
int run_show(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

int show_main(int argc, char** argv);

}  // namespace kivanto::show
