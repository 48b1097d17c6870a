// kivanto-routes tokyometro as a process against the loopback server answering as the edition
// service and the Tokyo Metro site (through the server's https_proxy tunnel).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "routes/routes_process.hpp"
#include "sources/tokyometro/timetable_fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using json = nlohmann::json;

class TokyoMetroRoutesCommand : public ::testing::Test {
 protected:
  TokyoMetroRoutesCommand() : server_({"api.tokyometro.jp", "www.tokyometro.jp"}) {}

  void SetUp() override {
    testing::write_bytes(dir_ / "g01.pdf", testing::tokyometro::two_page_pdf(true));
    const json periods{
        {"data",
         json::array({json{
             {"attributes", {{"pdfVersion", "202503"}, {"startDate", "2000-01-01"}, {"endDate", "2099-12-31"}}}}})}};
    server_.set_route("/api/tokyo-metro-pdf-timetable-periods", {{"body", periods.dump()}});
    server_.set_route("/station/timetable/pdf/202503/G01.pdf", {{"body_file", (dir_ / "g01.pdf").string()}});
  }

  testing::ProcessResult routes(const std::vector<std::string>& arguments) {
    return testing::run_routes(server_, arguments, {{"XDG_CACHE_HOME", (dir_ / "cache").string()}});
  }

  testing::TempDir dir_;
  testing::HttpsTestServer server_;
};

TEST_F(TokyoMetroRoutesCommand, DirectionsWithLabelsAndCounts) {
  const testing::ProcessResult table = routes({"tokyometro", "G-01"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "#  station  line    direction  label     weekday  holiday  revision  valid\n"
            "1  渋谷     銀座線  A          浅草方面  60       60       202503    2000-01-01..2099-12-31\n"
            "2  渋谷     銀座線  B          渋谷方面  60       60       202503    2000-01-01..2099-12-31\n");
  const testing::ProcessResult listing = routes({"tokyometro", "G01", "--json"});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  const json records = json::parse(listing.out);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[1]["label"], "渋谷方面");
  EXPECT_EQ(records[1]["weekday_departures"], 60);
  EXPECT_EQ(records[1]["pdf_url"], "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf");
  // The second run was served from the caches.
  EXPECT_EQ(server_.requests().size(), 2U);
}

TEST_F(TokyoMetroRoutesCommand, TypedCodesAreReadAsTheSetupWindowReadsThem) {
  for (const std::string typed : {"g01", "G-01", " Ｇ－０１ "}) {
    const testing::ProcessResult listing = routes({"tokyometro", typed, "--json"});
    ASSERT_EQ(listing.exit_code, 0) << typed << listing.err;
    EXPECT_EQ(json::parse(listing.out).size(), 2U) << typed;
  }
  EXPECT_EQ(routes({"tokyometro", "G--01"}).exit_code, 1);
}

TEST_F(TokyoMetroRoutesCommand, APdfWhoseTextPassWouldNotEndIsRefused) {
  server_.set_route("/station/timetable/pdf/202503/M16.pdf",
                    {{"body_file", testing::shared_data("hostile/form_xobject_bomb_20.pdf").string()}});
  const testing::ProcessResult refused = routes({"tokyometro", "M16"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("timetable PDF cannot be read safely"), std::string::npos) << refused.err;
}

TEST_F(TokyoMetroRoutesCommand, ExitStatuses) {
  const testing::ProcessResult invalid = routes({"tokyometro", "X99"});
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_EQ(invalid.err,
            "error: Tokyo Metro station numbering is invalid: station numbering is not a supported Tokyo Metro code\n");
  EXPECT_EQ(routes({"tokyometro"}).exit_code, 2);
  EXPECT_EQ(routes({"tokyometro", "G01", "--entry", "3"}).exit_code, 1);
}

TEST_F(TokyoMetroRoutesCommand, EntryIsTheRouteTheUpdaterAppends) {
  const testing::ProcessResult entry = routes({"tokyometro", "G01", "--entry", "2"});
  ASSERT_EQ(entry.exit_code, 0) << entry.err;
  EXPECT_EQ(entry.out,
            "{\n"
            "  \"provider\": \"tokyometro\",\n"
            "  \"mode\": \"rail\",\n"
            "  \"operator\": \"東京メトロ\",\n"
            "  \"line\": \"銀座線\",\n"
            "  \"station\": \"渋谷\",\n"
            "  \"direction\": \"渋谷方面\",\n"
            "  \"publication_policy\": \"personal_only\",\n"
            "  \"license_class\": \"local\",\n"
            "  \"source\": \"TokyoMetroPDF\",\n"
            "  \"feed_url\": \"https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf\",\n"
            "  \"station_id\": \"G01\",\n"
            "  \"direction_id\": \"B\"\n"
            "}\n");
}

}  // namespace
}  // namespace kivanto
