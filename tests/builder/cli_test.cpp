#include "builder/cli.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "support/palm_report.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the builder program for real, in `directory`, with its output streams in files.
Outcome run_builder(const std::vector<std::string>& arguments, const std::filesystem::path& directory) {
  const auto out_path = directory / ".stdout";
  const auto err_path = directory / ".stderr";
  std::vector<std::string> argv_storage = {KIVANTO_BUILDER_EXE};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 || ::chdir(directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome run;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = testing::read_bytes(out_path);
  run.err = testing::read_bytes(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

// The same command line in-process, through kivanto::main.
Outcome run_in_process(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  Outcome run;
  run.status = kivanto::main(arguments, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

DatabaseData sample_database(std::size_t routes, std::vector<DateValue> holidays) {
  DatabaseData data;
  data.generated_seconds = 3'000'000'000;
  data.coverage_start = 20260401;
  data.coverage_end = 20260630;
  data.holidays = std::move(holidays);
  for (std::size_t i = 0; i < routes; ++i) {
    RouteData route;
    route.operator_name = "東京メトロ";
    route.line = "Ginza";
    route.station = "Shibuya";
    route.direction = "Asakusa";
    route.source = "ODPT.Route" + std::to_string(i);
    route.weekday = {300, 310};
    // Challenge data validates at any date; only the build applies the licence's end date.
    route.policy_flags = POLICY_CHALLENGE;
    route.provider_mask = PROVIDER_ODPT;
    data.routes.push_back(route);
  }
  data.provider_mask = PROVIDER_ODPT;
  return data;
}

// Writes a database file and checks it with the independent Palm::PDB reader first.
std::filesystem::path write_database(const testing::TempDir& dir, const std::string& name, const DatabaseData& data,
                                     const std::string& extra = "") {
  const std::string payload = build_payload(data);
  const auto path = dir / name;
  testing::write_bytes(path, build_pdb(payload, data.generated_seconds) + extra);
  const std::string report = testing::palm_pdb_report(path);
  // Palm::PDB reads the whole rest of the file as the record, extra bytes included.
  EXPECT_EQ(report, testing::expected_palm_report(data.generated_seconds, payload + extra)) << name;
  return path;
}

class BuilderCommandLine : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(BuilderCommandLine, ValidationPrintsTheCounts) {
  struct Case {
    std::size_t routes;
    std::vector<DateValue> holidays;
    std::string expected;
  };
  std::vector<DateValue> many;
  for (int i = 0; i < 60; ++i) many.push_back(20260401 + (i / 30) * 100 + i % 30);
  const std::vector<Case> cases = {
      {1, {}, "Validated 1 route(s), 0 holiday(s)\n"},
      {2, {20260429, 20260503}, "Validated 2 route(s), 2 holiday(s)\n"},
      {15, many, "Validated 15 route(s), 60 holiday(s)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto path = write_database(dir_, "ok.pdb", sample_database(c.routes, c.holidays));
    for (const Outcome& run : {run_builder({"--validate-pdb", path.string()}, dir_.path()),
                               run_in_process({"--validate-pdb", path.string()})}) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, c.expected);
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST_F(BuilderCommandLine, ValidationIgnoresConfigAndOutput) {
  const auto path = write_database(dir_, "ok.pdb", sample_database(3, {20260429}));
  const std::vector<std::string> arguments = {"--config",   "missing.json",   "--output",
                                              "out/db.pdb", "--validate-pdb", "ok.pdb"};
  const Outcome run = run_builder(arguments, dir_.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Validated 3 route(s), 1 holiday(s)\n");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
  // "--opt=value" spelling and a repeated option (the last one counts) behave the same.
  const Outcome again = run_builder({"--validate-pdb=nothing.pdb", "--validate-pdb=ok.pdb"}, dir_.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Validated 3 route(s), 1 holiday(s)\n");
}

TEST_F(BuilderCommandLine, ValidationFailuresAreOneErrorLineAndStatusOne) {
  const DatabaseData data = sample_database(1, {});
  write_database(dir_, "long.pdb", data, std::string(1, '\0'));
  const std::string short_file = build_pdb(build_payload(data), data.generated_seconds).substr(0, 111);
  testing::write_bytes(dir_ / "short.pdb", short_file);
  // Palm::PDB itself has no minimum record size; it sees the 23 payload bytes that are left.
  EXPECT_EQ(testing::palm_pdb_report(dir_ / "short.pdb"),
            testing::expected_palm_report(data.generated_seconds, short_file.substr(88)));
  std::filesystem::create_directory(dir_ / "folder.pdb");
  struct Case {
    std::string path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"long.pdb", "error: payload has trailing bytes\n"},
      {"short.pdb", "error: PDB is truncated\n"},
      {"missing.pdb", "error: No such file or directory: 'missing.pdb'\n"},
      {"folder.pdb", "error: Is a directory: 'folder.pdb'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome run = run_builder({"--validate-pdb", c.path}, dir_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(BuilderCommandLine, MalformedCommandLinesEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"extra"},
      {"--config"},
      {"--output"},
      {"--validate-pdb"},
      {"-c", "x"},
      {"--validate-pdb", "a.pdb", "b.pdb"},
      // An option is never the value of the option before it, and "--opt=" is an empty value
      // that does not reach for the next argument.
      {"--validate-pdb", "--config"},
      {"--output", "--validate-pdb", "a.pdb"},
      {"--validate-pdb=", "a.pdb"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    for (const Outcome& run : {run_builder(arguments, dir_.path()), run_in_process(arguments)}) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, AllOf(HasSubstr("Usage: kivanto-builder"), HasSubstr("error: ")));
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(BuilderCommandLine, HelpEndsWithStatusZero) {
  for (const std::string option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    for (const Outcome& run : {run_builder({option}, dir_.path()), run_in_process({option, "--bogus"})}) {
      EXPECT_EQ(run.status, 0);
      EXPECT_THAT(run.out, AllOf(HasSubstr("Palm timetable database"), HasSubstr("--config"), HasSubstr("--output"),
                                 HasSubstr("--validate-pdb PATH")));
      EXPECT_EQ(run.err, "");
    }
  }
  // The help comes from the parser build_argument_parser hands out: there is only that one.
  EXPECT_EQ(run_in_process({"--help"}).out, build_argument_parser()->help());
}

TEST_F(BuilderCommandLine, VersionEndsWithStatusZero) {
  for (const Outcome& run :
       {run_builder({"--version"}, dir_.path()), run_in_process({"--config", "x.json", "--version"})}) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "kivanto-builder 0.1.5\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(BuilderCommandLine, EmptyValidatePathRunsTheBuild) {
  // No configuration exists here, so the build fails; what matters is that it is the build that
  // ran (validation of "" would name the empty path) and that nothing was written.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--validate-pdb", ""}, {"--validate-pdb="}, {}}) {
    const Outcome run = run_builder(arguments, dir_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("error: "));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("''")));
    EXPECT_THAT(run.err, ::testing::AnyOf(HasSubstr("kivanto.json"), HasSubstr("not available in this version")));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dist"));
  }
}

}  // namespace
}  // namespace kivanto
