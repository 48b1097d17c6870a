#include "core/query_url.hpp"
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace kivanto {
namespace {

TEST(QueryUrl, FormEncodingOfNamesAndValues) {
  struct Case {
    const char* input;
    const char* encoded;
  };
  for (const Case& c :
       {Case{"odpt.Station:JR-East.Yamanote.Tokyo", "odpt.Station%3AJR-East.Yamanote.Tokyo"}, Case{"a b", "a+b"},
        Case{"-._~AZaz09", "-._~AZaz09"}, Case{"バス-bus", "%E3%83%90%E3%82%B9-bus"},
        Case{"[$gte]/+&=?#%", "%5B%24gte%5D%2F%2B%26%3D%3F%23%25"}, Case{"", ""}}) {
    EXPECT_EQ(url::form_encode(c.input), c.encoded) << c.input;
  }
}

TEST(QueryUrl, ResourceKeepsItsColonAndTheQuestionMarkIsAlwaysThere) {
  EXPECT_EQ(
      query_url("https://api.odpt.org/api/v4//", "odpt:StationTimetable",
                {{"acl:consumerKey", "k y"}, {"odpt:station", "odpt.Station:A.B"}}),
      "https://api.odpt.org/api/v4/odpt:StationTimetable?acl%3AconsumerKey=k+y&odpt%3Astation=odpt.Station%3AA.B");
  EXPECT_EQ(query_url("https://x.test/api", "odpt:Operator", {}), "https://x.test/api/odpt:Operator?");
}

}  // namespace
}  // namespace kivanto
