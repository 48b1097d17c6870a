#include "routes/routes_command.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace kivanto::routes {
namespace {

TEST(RoutesFrame, TableAlignsWideCharactersAndNumbersRows) {
  Listing listing;
  listing.headers = {"operator", "station"};
  listing.cells = {{"都営", "六本木"}, {"Toei", "Roppongi"}};
  std::ostringstream out;
  print_table(listing, out);
  EXPECT_EQ(out.str(),
            "#  operator  station\n"
            "1  都営      六本木\n"
            "2  Toei      Roppongi\n");
}

TEST(RoutesFrame, MalformedCommandLinesAreUsageErrors) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"no-such-source"}, std::vector<std::string>{"--bogus"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_routes(arguments, out, err), 2);
    EXPECT_EQ(err.str().rfind("error: ", 0), 0u) << err.str();
  }
  // A mistyped option is named, not taken for a missing required one.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bogus", "odpt"}, std::vector<std::string>{"odpt", "--bogus"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(run_routes(arguments, out, err), 2);
    EXPECT_EQ(err.str().rfind("error: unrecognized argument: --bogus\n", 0), 0u) << err.str();
  }
  std::ostringstream out, err;
  EXPECT_EQ(run_routes({"--help"}, out, err), 0);
  EXPECT_NE(out.str().find("kivanto-routes"), std::string::npos);
  // The version needs no subcommand.
  std::ostringstream version_out, version_err;
  EXPECT_EQ(run_routes({"--version"}, version_out, version_err), 0);
  EXPECT_EQ(version_out.str(), "kivanto-routes 0.1.5\n");
  EXPECT_EQ(version_err.str(), "");
}

}  // namespace
}  // namespace kivanto::routes
