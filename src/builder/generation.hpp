#pragma once
// The builder's pipeline: from a parsed configuration to the bytes of a database file, and one
// whole update from a configuration file to a database file on disk (builder/update.hpp).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/challenge_expiry.hpp"
#include "builder/progress.hpp"
#include "builder/update.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "network/transport.hpp"

namespace kivanto {

// Generates the complete database file for `config` at the instant `generated`. Source warnings
// are appended to `warnings` when it is given (each distinct route's once); the steps go to
// `progress` when it is given, and so do the transport's retry waits on this thread.
std::string generate_database(const Config& config, HttpTransport& transport, Instant generated,
                              const Environment& environment, std::vector<std::string>* warnings = nullptr,
                              const GenerationProgress* progress = nullptr);

namespace generation::detail {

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

}  // namespace generation::detail
}  // namespace kivanto
