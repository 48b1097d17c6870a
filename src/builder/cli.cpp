#include "builder/cli.hpp"

#include <filesystem>
#include <iostream>
#include <ostream>

#include <CLI/CLI.hpp>

#include "builder/update.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/pdb.hpp"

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
  app.add_option("--validate-pdb", options.validate_pdb,
                 "validate this database file instead of building one")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::unique_ptr<CLI::App> make_app() {
  auto app = std::make_unique<CLI::App>(
      "Builds the offline Palm timetable database (KivantoData.pdb) from a configuration document, "
      "or validates an existing database file.",
      PROGRAM_NAME);
  return app;
}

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
  try {
    if (!options.validate_pdb.empty()) {
      // Validation reads one file and writes nothing; the configuration is never touched.
      // No valid database exceeds the largest payload plus its container, so reading one byte
      // more than that judges any file exactly as reading all of it would.
      constexpr std::size_t kLargestFile = PDB_RECORD_OFFSET + MAX_PAYLOAD_SIZE;
      const DatabaseData data = parse_pdb(read_file_prefix(options.validate_pdb, kLargestFile + 1));
      out << "Validated " << data.routes.size() << " route(s), " << data.holidays.size() << " holiday(s)\n";
      return 0;
    }
    const UpdateResult result = update_database(options.config, options.output);
    out << "Wrote " << display_path(result.output) << '\n'
        << "Routes: " << result.route_count << "; holidays: " << result.holiday_count << '\n';
    for (const auto& warning : result.warnings) err << "warning: " << warning << '\n';
    out.flush();
    err.flush();
    return 0;
  } catch (const OsError& error) {
    err << "error: " << error.what() << '\n';
  } catch (const std::filesystem::filesystem_error& error) {
    // Same wording as OsError: the system's description, then the path.
    err << "error: " << error.code().message() << ": '" << error.path1().string() << "'\n";
  } catch (const KivantoUpdateError& error) {
    err << "error: " << error.what() << '\n';
  }
  err.flush();
  return 1;
}

}  // namespace

std::unique_ptr<CLI::App> build_argument_parser() {
  // The parser binds its options to storage that must outlive it; keep that storage with the app
  // so callers can use the parser on its own (for its help text, for instance).
  auto app = make_app();
  auto options = std::make_shared<Options>();
  add_options(*app, *options);
  app->callback([options] {});
  return app;
}

int main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  auto app = make_app();
  Options options;
  add_options(*app, options);
  try {
    // CLI11 wants the arguments in reverse order when given as a vector.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app->help();
    out.flush();
    return 0;
  } catch (const CLI::ParseError& error) {
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter());
    if (formatter) err << formatter->make_usage(app.get(), PROGRAM_NAME);
    err << PROGRAM_NAME << ": error: " << error.what() << '\n';
    err.flush();
    return 2;
  }
  return run(options, out, err);
}

int builder_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return main(arguments, std::cout, std::cerr);
}

}  // namespace kivanto
