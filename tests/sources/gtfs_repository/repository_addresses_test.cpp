/*
 * Checks, by exact result and exact message, how identifiers and download addresses taken from
 * JSON values are accepted or refused. The address tests feed tables of input and expected message
 * to one call, with org_1, feed.a and the context "c" held fixed; the context opens each message.
 * Failures come as two types: ValidationError for the general text and HTTPS rules, which are
 * judged first, and ProviderError for what passes those but does not fit the repository.
 */
#include "sources/gtfs_repository/repository_addresses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using testing::failure_of;

using Case = testing::TextCase;

// An identifier may hold dots, hyphens and underscores inside it, as in org_1.a-b, but the same
// marks are refused as its first character. Outer spaces are trimmed, while a space, slash or
// percent sign within the text is refused, and so is a non-ASCII letter.
TEST(RepositoryIdentifier, SafeIdentifiersOnly) {
  using repository::repository_identifier;
  EXPECT_EQ(repository_identifier(Json("org_1.a-b"), "ctx"), "org_1.a-b");
  EXPECT_EQ(repository_identifier(Json("  feed9 "), "ctx"), "feed9");
  // The longest accepted text is 128 characters, here 1 + 127; the first refused value below has 1
  // + 128 = 129.
  EXPECT_EQ(repository_identifier(Json("9" + std::string(127, 'x')), "ctx"), "9" + std::string(127, 'x'));
  for (const std::string& bad :
       {"a" + std::string(128, 'x'), std::string("-abc"), std::string(".abc"), std::string("_abc"), std::string("a/b"),
        std::string("a b"), std::string("a%2Fb"), std::string("\xE6\x9D\xB1")}) {
    EXPECT_EQ(failure_of<ProviderError>([&] { repository_identifier(Json(bad), "routes[0].repository_org_id"); }),
              "routes[0].repository_org_id is not a safe repository identifier")
        << bad;
  }
  // Empty and non-text values are reported as ValidationError, not as the ProviderError of the
  // unsafe spellings above.
  EXPECT_EQ(failure_of<ValidationError>([] { repository_identifier(Json(""), "ctx"); }),
            "ctx is empty or contains NUL");
  EXPECT_EQ(failure_of<ValidationError>([] { repository_identifier(Json(5), "ctx"); }), "ctx must be text");
}

constexpr const char* kUid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// The path must name the same organisation and feed that the tests pass as arguments, or the
// accepting cases would be refused.
const std::string kDownload =
    std::string("https://api.gtfs-data.jp/v2/organizations/org_1/feeds/feed.a/files/feed.zip?uid=") + kUid;

TEST(RepositoryDownload, AcceptsTheOfficialAddress) {
  using repository::repository_download_url;
  // The result is a pair: the address, then the UID read from its query.
  EXPECT_EQ(repository_download_url(Json(kDownload), "org_1", "feed.a", "c"),
            std::make_pair(kDownload, std::string(kUid)));
  // Trailing "/" characters go, as for every configured HTTPS address.
  EXPECT_EQ(repository_download_url(Json(" " + kDownload + "/ "), "org_1", "feed.a", "c").first, kDownload);
  // The HTTPS rule reads the scheme without regard to case and returns the text unchanged.
  const std::string upper = "HTTPS" + kDownload.substr(5);
  // substr(5) drops the five letters of "https", so only the case of the scheme differs.
  EXPECT_EQ(repository_download_url(Json(upper), "org_1", "feed.a", "c"), std::make_pair(upper, std::string(kUid)));
}

TEST(RepositoryDownload, RefusesEverythingElse) {
  using repository::repository_download_url;
  const std::string official = "c is not an official UID resource URL";
  const std::string malformed = "c is malformed";
  const std::string path = "/v2/organizations/org_1/feeds/feed.a/files/feed.zip";
  const std::string host = "https://api.gtfs-data.jp";
  const std::string uid = std::string("uid=") + kUid;
  // Host, port, path and query must match exactly: even the default port 443 written out is
  // refused. A non-numeric port, or 65536, one above the largest port number, counts as malformed
  // instead. In the last rows the right UID in upper case, without hyphens or with a urn prefix is
  // non-canonical, while one digit too few makes it invalid.
  const std::vector<Case> cases = {
      {"https://api.gtfs-data.jp:443" + path + "?" + uid, official},
      {"https://api.gtfs-data.jp:444" + path + "?" + uid, official},
      {"https://api.gtfs-data.jp:" + path + "?" + uid, official},
      {"https://API.gtfs-data.jp" + path + "?" + uid, official},
      {"https://api.gtfs-data.jp.example.com" + path + "?" + uid, official},
      {"https://[::1]" + path + "?" + uid, official},
      {host + path + "?" + uid + "&x=1", official},
      {host + path + "?x=1&" + uid, official},
      {host + path + "?" + uid + "&" + uid, official},
      {host + path + "?id=" + kUid, official},
      {host + path, official},
      {host + path + "?", official},
      {host + path + "?" + uid + "#", official},
      {host + "/v2/organizations/Org_1/feeds/feed.a/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1/feeds/feed.b/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1/feeds/feed.a/files/feed.zip/x?" + uid, official},
      {host + "//v2/organizations/org_1/feeds/feed.a/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1%2Ffeeds/feed.a/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1/feeds/feed.a/files/feed.zip/?" + uid, official},
      {host + path + "?" + uid + "&a=1&b=2", malformed},
      {host + path + "?" + uid + "&flag", malformed},
      {host + path + "?" + uid + "&", malformed},
      {host + path + "?&" + uid, malformed},
      {"https://api.gtfs-data.jp:abc" + path + "?" + uid, malformed},
      {"https://api.gtfs-data.jp:65536" + path + "?" + uid, malformed},
      {host + path + "?uid=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "c has a non-canonical resource UID"},
      {host + path + "?uid=0f1e2d3c4b5a69788796a5b4c3d2e1f0", "c has a non-canonical resource UID"},
      {host + path + "?uid=urn:uuid:" + kUid, "c has a non-canonical resource UID"},
      {host + path + "?uid=not-a-uuid", "c has an invalid resource UID"},
      {host + path + "?uid=", "c has an invalid resource UID"},
      {host + path + "?uid=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", "c has an invalid resource UID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<ProviderError>([&] { repository_download_url(Json(c.input), "org_1", "feed.a", "c"); }),
              c.expected)
        << c.input;
  }
}

TEST(RepositoryDownload, ConfiguredAddressRulesComeFirst) {
  using repository::repository_download_url;
  // An input can break later rules too: the first row has uid=x, yet the scheme is what gets
  // reported. A fragment with text is caught here, whereas the bare "#" of the previous test
  // reaches the official-address check.
  const std::vector<Case> cases = {
      {"http://api.gtfs-data.jp/v2/organizations/org_1/feeds/feed.a/files/feed.zip?uid=x", "c must be an HTTPS URL"},
      {"https://u@api.gtfs-data.jp/v2/organizations/org_1/feeds/feed.a/files/feed.zip", "c must be an HTTPS URL"},
      {kDownload + "#top", "c cannot contain a fragment"},
      {kDownload + "&token=abc", "c cannot contain credentials; use token_env/Windows Credential Manager"},
      {"", "c is empty or contains NUL"},
      {"https://[api.gtfs-data.jp]/v2/organizations/org_1/feeds/feed.a/files/feed.zip?uid=x", "c must be an HTTPS URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<ValidationError>([&] { repository_download_url(Json(c.input), "org_1", "feed.a", "c"); }),
              c.expected)
        << c.input;
  }
  EXPECT_EQ(failure_of<ValidationError>([] { repository_download_url(Json(1), "org_1", "feed.a", "c"); }),
            "c must be text");
}

}  // namespace
}  // namespace kivanto
