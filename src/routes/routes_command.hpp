#pragma once
// kivanto-routes: finds routes without the setup window. Every source adds one subcommand that
// lists picker rows through the same operations the updater's pickers call; this frame owns what
// they share: the readable table, the JSON array, "--entry N", the exit statuses and the
// "error: ..." line.
//
// A source registers itself in routes_main.cpp:
//   void add_jreast_command(CommandSet& commands);   // defined in jreast_command.cpp
// and its callback returns a Listing.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace CLI {
class App;
}

namespace kivanto {
class HttpTransport;
}

namespace kivanto::routes {

using Json = nlohmann::json;

// What one run of a subcommand found.
struct Listing {
  // Titles of the readable table's columns; a row number column is put in front.
  std::vector<std::string> headers;
  // One row of cells per record, in the order of `records`.
  std::vector<std::vector<std::string>> cells;
  // One JSON object per row whose members are the record's field names (printed by --json).
  Json records = Json::array();
  // The configuration route entry for the record at a zero-based index, exactly as the updater
  // would append it (printed by --entry N), built by the updater's route-entry functions
  // (entries/route_entries.hpp); its members keep their order. Empty for listings whose rows
  // are not routes (a list of feeds or stations): --entry is then refused.
  std::function<nlohmann::ordered_json(std::size_t index)> entry;
};

// Progress lines go to standard error so that standard output stays parseable.
struct Streams {
  std::ostream& out;
  std::ostream& err;
};

struct CommandSet {
  CLI::App& app;
  Streams streams;
  // Every network read of the run; it outlives the subcommands' callbacks.
  HttpTransport& transport;
  // Sources call this for each subcommand they create: the frame adds --json and --entry to it
  // and calls `run` when the user chose it.
  std::function<void(CLI::App& subcommand, std::function<Listing()> run)> add;
};

// Writes the table: a header line, then one line per row, columns separated by two spaces and
// padded to the widest cell by display width (East Asian wide characters count two).
void print_table(const Listing& listing, std::ostream& out);

// Runs the command on the arguments (without the program name); 0 success, 1 failure (one
// "error: ..." line on err), 2 malformed command line.
int run_routes(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

int routes_main(int argc, char** argv);

// The ODPT token, read only from the environment so that it never shows in a process list; empty
// or unset is no token.
std::optional<std::string> odpt_token_from_environment();

}  // namespace kivanto::routes
