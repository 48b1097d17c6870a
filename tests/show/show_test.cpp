// kivanto-show on databases written here: what it prints for chosen days and for the whole file,
// in JSON and readable form, as a process and in process; files that are not valid databases are
// refused with the builder's own validation words and status; malformed command lines get 2.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/day_fixtures.hpp"
#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "show/show_command.hpp"
#include "support/palm_report.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome in_process(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = show::run_show(arguments, out, err);
  return {status, out.str(), err.str()};
}

Outcome as_process(const char* program, std::vector<std::string> arguments, const fs::path& folder) {
  arguments.insert(arguments.begin(), program);
  testing::ProcessOptions options;
  options.working_directory = folder;
  options.timeout = std::chrono::seconds(30);
  const testing::ProcessResult result = testing::run_process(arguments, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0) << result.err;
  return {result.exit_code, result.out, result.err};
}

class ShowCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::write_checked_database(testing::golden_week_database(), dir_ / "KivantoData.pdb").string();
  }

  testing::TempDir dir_;
  std::string path_;
};

json route(int number, std::vector<std::string> departures, bool in_service, const char* reason) {
  return {{"route", number}, {"departures", departures}, {"in_service", in_service}, {"reason", reason}};
}

json day(const char* date, const char* weekday, const char* category, bool public_holiday, bool in_coverage,
         std::vector<json> routes) {
  return {{"date", date},
          {"category", category},
          {"weekday", weekday},
          {"public_holiday", public_holiday},
          {"in_coverage", in_coverage},
          {"routes", routes}};
}

TEST_F(ShowCommand, DaysAsJsonFromTheProgram) {
  const Outcome run =
      as_process(KIVANTO_SHOW_EXE, {path_, "--date", "2026-04-29", "--days", "4", "--json"}, dir_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  json special = route(1, {"10:00", "24:01"}, true, "special_profile");
  special["profile"] = 1;
  const json expected = {
      {"days",
       {day("2026-04-29", "Wed", "holiday", true, true,
            {route(1, {"06:00", "29:59"}, true, "regular"), route(2, {}, true, "regular")}),
        day("2026-04-30", "Thu", "weekday", false, true,
            {route(1, {}, false, "no_service"), route(2, {"06:40"}, true, "regular")}),
        day("2026-05-01", "Fri", "weekday", false, true,
            {route(1, {"05:07", "24:10"}, true, "regular"), route(2, {"06:40"}, true, "regular")}),
        day("2026-05-02", "Sat", "saturday", false, true, {special, route(2, {}, true, "regular")})}}};
  EXPECT_EQ(json::parse(run.out), expected);
  // The members that scripts rely on come first and in the documented order.
  EXPECT_LT(run.out.find("\"date\""), run.out.find("\"category\""));
  EXPECT_LT(run.out.find("\"category\""), run.out.find("\"routes\""));
}

TEST_F(ShowCommand, DaysOutsideTheCoverageAreNotInService) {
  const Outcome run = in_process({path_, "--json", "--date", "2026-05-17", "--days", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json expected = {{"days",
                          {day("2026-05-17", "Sun", "holiday", false, true,
                               {route(1, {"06:00", "29:59"}, true, "regular"), route(2, {}, true, "regular")}),
                           day("2026-05-18", "Mon", "weekday", false, false,
                               {route(1, {}, false, "outside_coverage"), route(2, {}, false, "outside_coverage")})}}};
  EXPECT_EQ(json::parse(run.out), expected);
}

TEST_F(ShowCommand, DaysAsReadableText) {
  const Outcome holidays = in_process({path_, "--date", "2026-05-02", "--days", "3"});
  ASSERT_EQ(holidays.status, 0) << holidays.err;
  EXPECT_EQ(holidays.out,
            "2026-05-02 Sat: saturday\n"
            "  1. 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面\n"
            "     special profile 1 (exception date), 2 departures\n"
            "     10:00 24:01\n"
            "  2. 東急バス / 渋11 / 渋谷駅 / 田園調布駅行\n"
            "     saturday timetable: no departures\n"
            "\n"
            "2026-05-03 Sun: holiday (public holiday)\n"
            "  1. 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面\n"
            "     holiday timetable, 2 departures\n"
            "     06:00 29:59\n"
            "  2. 東急バス / 渋11 / 渋谷駅 / 田園調布駅行\n"
            "     holiday timetable: no departures\n"
            "\n"
            "2026-05-04 Mon: holiday (public holiday)\n"
            "  1. 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面\n"
            "     holiday timetable, 2 departures\n"
            "     06:00 29:59\n"
            "  2. 東急バス / 渋11 / 渋谷駅 / 田園調布駅行\n"
            "     holiday timetable: no departures\n");
  const Outcome edges = in_process({path_, "--date", "2026-05-10", "--days", "2"});
  const Outcome after = in_process({path_, "--date", "2026-05-18"});
  EXPECT_EQ(edges.out,
            "2026-05-10 Sun: holiday (Sunday)\n"
            "  1. 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面\n"
            "     holiday timetable, 2 departures\n"
            "     06:00 29:59\n"
            "  2. 東急バス / 渋11 / 渋谷駅 / 田園調布駅行\n"
            "     holiday timetable: no departures\n"
            "\n"
            "2026-05-11 Mon: weekday\n"
            "  1. 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面\n"
            "     weekday timetable, 2 departures\n"
            "     05:07 24:10\n"
            "  2. 東急バス / 渋11 / 渋谷駅 / 田園調布駅行\n"
            "     no service (exception date, profile 0)\n");
  EXPECT_EQ(after.out,
            "2026-05-18 Mon: weekday\n"
            "  outside the coverage 2026-04-27 to 2026-05-17: the database says nothing about this day\n"
            "  1. 都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面\n"
            "     no data: outside the coverage\n"
            "  2. 東急バス / 渋11 / 渋谷駅 / 田園調布駅行\n"
            "     no data: outside the coverage\n");
}

TEST_F(ShowCommand, LongListsWrapTwelveToALine) {
  DatabaseData data = testing::golden_week_database();
  data.routes[1].weekday = {};
  for (int minute = 300; minute < 300 + 25; ++minute) data.routes[1].weekday.push_back(minute);
  const fs::path path = testing::write_checked_database(data, dir_ / "long.pdb");
  const Outcome run = in_process({path.string(), "--date", "2026-05-08"});
  EXPECT_NE(run.out.find("     weekday timetable, 25 departures\n"
                         "     05:00 05:01 05:02 05:03 05:04 05:05 05:06 05:07 05:08 05:09 05:10 05:11\n"
                         "     05:12 05:13 05:14 05:15 05:16 05:17 05:18 05:19 05:20 05:21 05:22 05:23\n"
                         "     05:24\n"),
            std::string::npos)
      << run.out;
}

TEST_F(ShowCommand, SummaryAsReadableTextAndJson) {
  const Outcome text = in_process({path_});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Generated: 2026-04-01 00:00:00 Tokyo time (Palm seconds 3857814000)\n"
            "Coverage: 2026-04-27 to 2026-05-17 (21 days)\n"
            "Holidays: 5\n"
            "  2026-04-29 Wed\n"
            "  2026-05-03 Sun\n"
            "  2026-05-04 Mon\n"
            "  2026-05-05 Tue\n"
            "  2026-05-06 Wed\n"
            "Providers: odpt, gtfs\n"
            "Routes: 2\n"
            "\n"
            "Route 1\n"
            "  Mode: rail\n"
            "  Operator: 都営地下鉄\n"
            "  Line: 大江戸線\n"
            "  Station: 六本木\n"
            "  Direction: 都庁前方面\n"
            "  Source: odpt-toei (odpt)\n"
            "  Policy: personal use only\n"
            "  Departures: weekday 2, saturday 1, holiday 2\n"
            "  Special profiles: 2\n"
            "    profile 1: 2 departures, 10:00 to 24:01\n"
            "    profile 2: 0 departures\n"
            "  Exception dates: 4\n"
            "    2026-04-30 Thu: no service (profile 0)\n"
            "    2026-05-02 Sat: profile 1\n"
            "    2026-05-05 Tue: profile 1\n"
            "    2026-05-07 Thu: profile 2\n"
            "\n"
            "Route 2\n"
            "  Mode: bus\n"
            "  Operator: 東急バス\n"
            "  Line: 渋11\n"
            "  Station: 渋谷駅\n"
            "  Direction: 田園調布駅行\n"
            "  Source: gtfs-tokyu (gtfs)\n"
            "  Policy: none\n"
            "  Departures: weekday 1, saturday 0, holiday 0\n"
            "  Special profiles: 0\n"
            "  Exception dates: 1\n"
            "    2026-05-11 Mon: no service (profile 0)\n");

  const Outcome as_json = in_process({path_, "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json summary = json::parse(as_json.out);
  EXPECT_EQ(summary["generated"], "2026-04-01T00:00:00+09:00");
  EXPECT_EQ(summary["coverage"], (json{{"start", "2026-04-27"}, {"end", "2026-05-17"}}));
  EXPECT_EQ(summary["holidays"], (json{"2026-04-29", "2026-05-03", "2026-05-04", "2026-05-05", "2026-05-06"}));
  ASSERT_EQ(summary["routes"].size(), 2u);
  const json& rail = summary["routes"][0];
  EXPECT_EQ(rail["operator"], "都営地下鉄");
  EXPECT_EQ(rail["direction"], "都庁前方面");
  EXPECT_EQ(rail["provider"], "odpt");
  EXPECT_EQ(rail["policy"], (json{"personal_only"}));
  EXPECT_EQ(rail["counts"], (json{{"weekday", 2}, {"saturday", 1}, {"holiday", 2}}));
  EXPECT_EQ(rail["holiday"], (json{"06:00", "29:59"}));
  EXPECT_EQ(rail["special_profiles"], (json{{{"profile", 1}, {"departures", {"10:00", "24:01"}}},
                                            {{"profile", 2}, {"departures", json::array()}}}));
  EXPECT_EQ(rail["exceptions"][0], (json{{"date", "2026-04-30"}, {"profile", 0}}));
  EXPECT_EQ(summary["routes"][1]["policy"], json::array());
  EXPECT_EQ(summary["routes"][1]["mode"], "bus");
}

TEST_F(ShowCommand, InvalidFilesAreRefusedInTheBuilderValidationWords) {
  const DatabaseData data = testing::golden_week_database();
  const std::string payload = build_payload(data);
  const std::string file = build_pdb(payload, data.generated_seconds);
  const auto report = [&](const std::string& text) {
    return testing::expected_palm_report(data.generated_seconds, text);
  };
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };

  // Each faulty file is also read by the independent Palm reader, which sees what we wrote.
  testing::write_bytes(dir_ / "long.pdb", file + std::string(1, '\0'));
  EXPECT_EQ(testing::palm_pdb_report(dir_ / "long.pdb"), report(payload + std::string(1, '\0')));
  testing::write_bytes(dir_ / "short.pdb", file.substr(0, 111));
  EXPECT_EQ(testing::palm_pdb_report(dir_ / "short.pdb"), report(file.substr(88, 23)));
  std::string creator = file;
  creator.replace(64, 4, "Kvnx");
  testing::write_bytes(dir_ / "creator.pdb", creator);
  EXPECT_EQ(testing::palm_pdb_report(dir_ / "creator.pdb"), replaced(report(payload), "creator=Kvnt", "creator=Kvnx"));
  std::string stamps = file;
  stamps[43] = static_cast<char>(stamps[43] + 1);  // modification date one second later
  testing::write_bytes(dir_ / "stamps.pdb", stamps);
  const std::string seconds = std::to_string(data.generated_seconds);
  EXPECT_EQ(testing::palm_pdb_report(dir_ / "stamps.pdb"),
            replaced(report(payload), "mtime=" + seconds, "mtime=" + std::to_string(data.generated_seconds + 1)));
  fs::create_directory(dir_ / "folder.pdb");

  const std::pair<const char*, const char*> cases[] = {
      {"long.pdb", "error: payload has trailing bytes\n"},
      {"short.pdb", "error: PDB is truncated\n"},
      {"creator.pdb", "error: PDB header is invalid\n"},
      {"stamps.pdb", "error: PDB timestamps disagree\n"},
      {"missing.pdb", "error: No such file or directory: 'missing.pdb'\n"},
      {"folder.pdb", "error: Is a directory: 'folder.pdb'\n"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    const Outcome builder = as_process(KIVANTO_BUILDER_EXE, {"--validate-pdb", name}, dir_.path());
    EXPECT_EQ(builder.status, 1);
    EXPECT_EQ(builder.err, message);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{name}, std::vector<std::string>{name, "--date", "2026-05-01", "--json"}}) {
      const Outcome shown = as_process(KIVANTO_SHOW_EXE, arguments, dir_.path());
      EXPECT_EQ(shown.status, builder.status);
      EXPECT_EQ(shown.err, builder.err);
      EXPECT_EQ(shown.out, "");
    }
  }
}

TEST_F(ShowCommand, MalformedCommandLinesEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {path_, "extra.pdb"},
      {path_, "--unknown"},
      {path_, "--date"},
      {path_, "--date", "2026-02-29"},
      {path_, "--date", "2026-5-04"},
      {path_, "--date", "2026/05/04"},
      {path_, "--date", "２０２６-05-04"},
      {path_, "--days", "3"},
      {path_, "--date", "2026-05-04", "--days", "0"},
      {path_, "--date", "2026-05-04", "--days", "401"},
      {path_, "--date", "2026-05-04", "--days", "three"},
      {path_, "--date", "9999-12-31", "--days", "2"},
      {"missing.pdb", "--date", "2026-13-01"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (const auto& argument : arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const Outcome run = in_process(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("kivanto-show: error: "), std::string::npos) << run.err;
  }
  // The limits themselves are accepted; help ends with status 0.
  EXPECT_EQ(in_process({path_, "--date", "2026-05-04", "--days", "400", "--json"}).status, 0);
  EXPECT_EQ(in_process({path_, "--date", "9999-12-31"}).status, 0);
  const Outcome help = in_process({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--days"), std::string::npos);
  // The version needs no database path.
  const Outcome version = in_process({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kivanto-show 0.1.5\n");
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace kivanto
