#include "routes/routes_command.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/version.hpp"
#include "network/url_transport.hpp"

namespace kivanto::routes {

// Each source's subcommand; the list grows as sources land.
void register_source_commands(CommandSet& commands);

namespace {

constexpr const char* PROGRAM_NAME = "kivanto-routes";

// Display width of UTF-8 text: East Asian wide and full-width characters take two columns.
std::size_t display_width(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Step step = text::decode_utf8_step(std::string_view(text).substr(i));
    const char32_t code = step.code_point;
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
    width += wide ? 2 : 1;
    i += step.length;
  }
  return width;
}

struct Choice {
  bool json = false;
  std::optional<std::size_t> entry;
  std::function<Listing()> run;
};

}  // namespace

void print_table(const Listing& listing, std::ostream& out) {
  // Cells are servers' texts (operator, station and line names): no control reaches the terminal.
  std::vector<std::string> headers{"#"};
  for (const std::string& header : listing.headers) headers.push_back(text::for_terminal(header));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(listing.cells.size());
  for (std::size_t i = 0; i < listing.cells.size(); ++i) {
    std::vector<std::string> row{std::to_string(i + 1)};
    for (const std::string& cell : listing.cells[i]) row.push_back(text::for_terminal(cell));
    rows.push_back(std::move(row));
  }
  std::vector<std::size_t> widths(headers.size(), 0);
  const auto measure = [&](const std::vector<std::string>& row) {
    for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], display_width(row[c]));
  };
  measure(headers);
  for (const auto& row : rows) measure(row);
  const auto write = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const std::string cell = c < row.size() ? row[c] : "";
      line += cell;
      if (c + 1 < widths.size()) line += std::string(widths[c] - display_width(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  write(headers);
  for (const auto& row : rows) write(row);
}

int run_routes(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App app{"Finds routes of the timetable sources and prints them as rows or as configuration entries.",
               PROGRAM_NAME};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "help of every subcommand");
  app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + std::string(VERSION),
                       "print the program's version and exit");
  std::vector<std::unique_ptr<Choice>> choices;
  Choice* chosen = nullptr;
  UrlTransport transport;
  CommandSet commands{app, Streams{out, err}, transport, nullptr};
  commands.add = [&](CLI::App& subcommand, std::function<Listing()> run) {
    auto choice = std::make_unique<Choice>();
    choice->run = std::move(run);
    Choice* raw = choice.get();
    subcommand.add_flag("--json", raw->json, "print a JSON array of records");
    subcommand.add_option("--entry", raw->entry, "print the configuration route entry of row N")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    subcommand.callback([raw, &chosen] { chosen = raw; });
    choices.push_back(std::move(choice));
  };
  register_source_commands(commands);

  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& failure) {
    // The parser checks required options before it complains of words it does not know, so a
    // mistyped option would otherwise be reported as a missing one.
    const std::vector<std::string> unknown = app.remaining(true);
    if (!unknown.empty() && dynamic_cast<const CLI::RequiredError*>(&failure) != nullptr) {
      err << "error: unrecognized argument: " << text::for_terminal(unknown.front()) << '\n';
    } else {
      err << "error: " << text::for_terminal(failure.what()) << '\n';
    }
    err << "Run with --help for more information.\n";
    return 2;
  }
  if (chosen == nullptr) {
    err << "error: a subcommand is required\n";
    return 2;
  }
  try {
    const Listing listing = chosen->run();
    if (chosen->entry) {
      const std::size_t row = *chosen->entry;
      if (!listing.entry) throw std::runtime_error("the rows of this listing are not routes; --entry needs route rows");
      if (row < 1 || row > listing.records.size()) {
        throw std::runtime_error("row " + std::to_string(row) + " does not exist; the listing has " +
                                 std::to_string(listing.records.size()) + " rows");
      }
      out << listing.entry(row - 1).dump(2, ' ', false) << '\n';
    } else if (chosen->json) {
      out << listing.records.dump(2, ' ', false) << '\n';
    } else {
      print_table(listing, out);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    err << "error: out of memory\n";
    return 1;
  } catch (const std::exception& failure) {
    err << "error: " << text::for_terminal(failure.what()) << '\n';
    return 1;
  }
}

std::optional<std::string> odpt_token_from_environment() {
  const char* value = std::getenv(std::string(DEFAULT_ODPT_TOKEN_ENV).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  strict::register_secret(value);
  return value;
}

int routes_main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return run_routes(arguments, std::cout, std::cerr);
}

}  // namespace kivanto::routes
