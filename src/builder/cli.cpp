#include "builder/cli.hpp"

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "builder/update.hpp"
#include "core/command_failure.hpp"
#include "core/pdb.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "network/url_transport.hpp"

namespace kivanto {

namespace {

constexpr const char* PROGRAM_NAME = "kivanto-builder";

struct Options {
  std::string config = "kivanto.json";
  std::string output = (std::filesystem::path("dist") / PDB_FILENAME).make_preferred().string();
  std::string validate_pdb;
};

void add_options(CLI::App& app, Options& options) {
  // A repeated option keeps its last value, as command lines conventionally do.
  app.add_option("--config", options.config, "configuration document (JSON)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->capture_default_str();
  app.add_option("--output", options.output, "where the database file is written")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->capture_default_str();
  app.add_option("--validate-pdb", options.validate_pdb, "validate this database file instead of building one")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + std::string(VERSION),
                       "print the program's version and exit");
}

constexpr const char* VALUE_OPTIONS[] = {"--config", "--output", "--validate-pdb"};

// An argument that a conventional parser reads as an option rather than as a value: a dash and
// more, except a negative number or text with a space in it.
bool looks_like_option(std::string_view argument) {
  if (argument.size() < 2 || argument.front() != '-') return false;
  if (argument.find(' ') != std::string_view::npos) return false;
  const auto body = argument.substr(1);
  const auto point = body.find('.');
  const auto all_digits = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const bool negative_number =
      point == std::string_view::npos
          ? all_digits(body)
          : all_digits(body.substr(0, point)) && point + 1 < body.size() && all_digits(body.substr(point + 1));
  return !negative_number;
}

// CLI11 takes whatever argument follows a value option, even another option ("--validate-pdb
// --config" would validate a file named "--config"), and drops an empty "--opt=" value so that
// the next argument becomes the value. Both are malformed or empty values on a conventional
// command line, so they are settled here before CLI11 sees the arguments: "--opt=" becomes the
// option with an empty value, and an option followed by nothing or by an option has no value.
std::vector<std::string> settle_values(const std::vector<std::string>& arguments) {
  std::vector<std::string> settled;
  settled.reserve(arguments.size() + 1);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      settled.insert(settled.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
      break;
    }
    bool handled = false;
    for (const std::string_view name : VALUE_OPTIONS) {
      if (argument.size() == name.size() + 1 && argument.starts_with(name) && argument.back() == '=') {
        settled.emplace_back(name);
        settled.emplace_back();
        handled = true;
      } else if (argument == name) {
        const bool has_value = i + 1 < arguments.size() && !looks_like_option(arguments[i + 1]);
        if (!has_value) throw CLI::ArgumentMismatch::TypedAtLeast(std::string(name), 1, "PATH");
        settled.push_back(argument);
        settled.push_back(arguments[++i]);
        handled = true;
      }
      if (handled) break;
    }
    if (!handled) settled.push_back(argument);
  }
  return settled;
}

// The one parser: it owns the storage its options write to, so that main reads the parsed values
// from the very parser build_argument_parser hands out.
class BuilderParser : public CLI::App {
 public:
  BuilderParser()
      : CLI::App(
            "Builds the offline Palm timetable database (KivantoData.pdb) from a configuration document, "
            "or validates an existing database file.",
            PROGRAM_NAME) {
    add_options(*this, options);
  }

  Options options;
};

// The path as pathlib would show it: no "." components, no doubled separators, never absolute
// unless it was given so.
std::string display_path(const std::filesystem::path& path) {
  std::filesystem::path shown;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    shown /= part;
  }
  if (shown.empty()) return ".";
  return shown.make_preferred().string();
}

int run(const Options& options, std::ostream& out, std::ostream& err) {
  return run_reporting_failure(err, [&] {
    if (!options.validate_pdb.empty()) {
      // Validation reads one file and writes nothing; the configuration is never touched.
      const DatabaseData data = read_pdb_file(options.validate_pdb);
      out << "Validated " << data.routes.size() << " route(s), " << data.holidays.size() << " holiday(s)\n";
      return 0;
    }
    UrlTransport transport;
    const UpdateResult result = update_database(options.config, options.output, transport);
    out << "Wrote " << display_path(result.output) << '\n'
        << "Routes: " << result.route_count << "; holidays: " << result.holiday_count << '\n';
    for (const auto& warning : result.warnings) err << "warning: " << text::for_terminal(warning) << '\n';
    out.flush();
    err.flush();
    return 0;
  });
}

}  // namespace

std::unique_ptr<CLI::App> build_argument_parser() { return std::make_unique<BuilderParser>(); }

int main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const std::unique_ptr<CLI::App> app = build_argument_parser();
  try {
    // CLI11 wants the arguments in reverse order when given as a vector.
    const std::vector<std::string> settled = settle_values(arguments);
    std::vector<std::string> reversed(settled.rbegin(), settled.rend());
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app->help();
    out.flush();
    return 0;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    out.flush();
    return 0;
  } catch (const CLI::ParseError& error) {
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter());
    if (formatter) err << formatter->make_usage(app.get(), PROGRAM_NAME);
    err << PROGRAM_NAME << ": error: " << error.what() << '\n';
    err.flush();
    return 2;
  }
  return run(static_cast<const BuilderParser&>(*app).options, out, err);
}

int builder_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return main(arguments, std::cout, std::cerr);
}

}  // namespace kivanto
