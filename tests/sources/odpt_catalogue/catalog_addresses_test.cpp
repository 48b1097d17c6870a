/*
 * Pins down which ODPT catalogue addresses are accepted, what canonical text they turn into and
 * which message refuses the rest. The tables pair an input with an expected string: accepting
 * tests compare the returned address, refusing tests compare the message of a CatalogError.
 * Dataset and resource addresses are first checked alone, then a resource is checked against the
 * dataset it should sit under. The last test calls the address split and rebuild directly, with a
 * search address that keeps its query.
 */
#include "sources/odpt_catalogue/catalog_addresses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using testing::failure_of;

using Case = testing::TextCase;

constexpr const char* kDataset = "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei";
// The id mixes letter cases, and the accepting test expects it back exactly as written, although
// the host name is lowered.
constexpr const char* kResource =
    "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei/resource/"
    "0f1E2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

TEST(CatalogDataset, AcceptsAndCanonicalises) {
  // One letter plus 127 more makes 128 characters, the longest name accepted here; the refusing
  // table tries 129.
  const std::string long_name = "a" + std::string(127, 'z');
  // A final slash, a bare question mark, the default port 443 and capitals in scheme or host all
  // fold into one address, so different spellings of a dataset compare equal as text. `rates`
  // passes although `rate/` is refused below, so that word is matched whole and not as a prefix.
  const std::vector<Case> cases = {
      {kDataset, kDataset},
      {std::string(kDataset) + "/", kDataset},
      {std::string(kDataset) + "?", kDataset},
      {"https://CKAN.ODPT.ORG:443/dataset/b_bus_gtfs_jp-toei", kDataset},
      {"HTTPS://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei", kDataset},
      {"https://ckan.odpt.org/dataset/" + long_name, "https://ckan.odpt.org/dataset/" + long_name},
      {"https://ckan.odpt.org/dataset/9", "https://ckan.odpt.org/dataset/9"},
      {"https://ckan.odpt.org/dataset/rates", "https://ckan.odpt.org/dataset/rates"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog::validate_dataset_url(c.input), c.expected) << c.input;
}

TEST(CatalogDataset, RefusesHostileShapes) {
  // The null byte is appended through a counted string, since a plain literal would end at it and
  // the row would test the valid address.
  const std::string unsafe = "dataset URL contains unsafe URL characters";
  const std::string malformed = "dataset URL is malformed";
  const std::string foreign = "dataset URL is not an ODPT catalogue HTTPS URL";
  const std::string shape = "dataset URL must identify one dataset page";
  const std::string base = "https://ckan.odpt.org";
  // The message shows which check stopped the address. Port 70000 exceeds 65535 and is malformed,
  // while 444 splits well and is merely foreign. Brackets need an IP literal, so a bracketed name
  // is malformed but `[::1]` is just the wrong host. An empty fragment is refused even though an
  // empty query is accepted above. The raw non-ASCII bytes pass the character check and fail on
  // the path.
  const std::vector<Case> cases = {
      {base + "/dataset/a b", unsafe},
      {" " + std::string(kDataset), unsafe},
      {std::string(kDataset) + "\t", unsafe},
      {std::string(kDataset) + "\x7f", unsafe},
      {std::string(kDataset) + std::string(1, '\0'), unsafe},
      {"https://ckan.odpt.org:abc/dataset/a", malformed},
      {"https://ckan.odpt.org:70000/dataset/a", malformed},
      {"https://[ckan.odpt.org/dataset/a", malformed},
      {"http://ckan.odpt.org/dataset/a", foreign},
      {"//ckan.odpt.org/dataset/a", foreign},
      {"/dataset/a", foreign},
      {"https:///dataset/a", foreign},
      {"https://ckan.odpt.org:444/dataset/a", foreign},
      {"https://u:p@ckan.odpt.org/dataset/a", foreign},
      {"https://ckan.odpt.org.example.com/dataset/a", foreign},
      {"https://api.odpt.org/dataset/a", foreign},
      {"https://[ckan.odpt.org]/dataset/a", malformed},
      {"https://[::1]/dataset/a", foreign},
      {std::string(kDataset) + "#resources", foreign},
      {std::string(kDataset) + "#", foreign},
      {std::string(kDataset) + "//", shape},
      {std::string(kDataset) + "?q=1", shape},
      {base + "/dataset/Rate", shape},
      {base + "/dataset/rate/", shape},
      {base + "/dataset/RATE", shape},
      {base + "/dataset/a" + std::string(128, 'z'), shape},
      {base + "/dataset/_abc", shape},
      {base + "/dataset/-abc", shape},
      {base + "/dataset/", shape},
      {base + "/dataset", shape},
      {base, shape},
      {base + "/dataset/a/b", shape},
      {base + "/dataset/a%2Fb", shape},
      {base + "/dataset/a.b", shape},
      {base + "/DATASET/a", shape},
      {base + "//dataset/a", shape},
      {base + "/dataset//a", shape},
      {base + "/dataset/\xE6\x9D\xB1", shape},
      {kResource, shape},
  };
  for (const auto& c : cases) {
    // Comparing the whole message, not just the exception type, catches an address that is refused
    // for the wrong reason.
    EXPECT_EQ(failure_of<CatalogError>([&] { catalog::validate_dataset_url(c.input); }), c.expected) << c.input;
  }
}

TEST(CatalogResource, AcceptsAndCanonicalises) {
  const std::vector<Case> cases = {
      {kResource, kResource},
      {std::string(kResource) + "/", kResource},
      {"https://Ckan.Odpt.Org:443/dataset/b_bus_gtfs_jp-toei/resource/"
       "0f1E2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
       kResource},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog::validate_resource_url(c.input), c.expected) << c.input;
}

TEST(CatalogResource, RefusesWhatIsNotOneResourcePage) {
  const std::string shape = "resource URL must identify one dataset resource page";
  const std::string prefix = "https://ckan.odpt.org/dataset/abc/resource/";
  // The id must be hex digits grouped 8-4-4-4-12, so missing dashes, a last group of 11, a `g` and
  // braces all fail. The last two rows also have a wrong path, yet report the port and the blank,
  // which shows that those checks come before the shape check.
  const std::vector<Case> cases = {
      {std::string(kResource) + "//", shape},
      {std::string(kResource) + "?x=1", shape},
      {"https://ckan.odpt.org/dataset/Rate/resource/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", shape},
      {prefix + "0f1e2d3c4b5a69788796a5b4c3d2e1f0", shape},
      {prefix + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", shape},
      {prefix + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", shape},
      {prefix + "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", shape},
      {prefix + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/download", shape},
      {prefix, shape},
      {"https://ckan.odpt.org/dataset/abc/resources/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", shape},
      {"https://ckan.odpt.org/dataset/abc%2Fresource%2F0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", shape},
      {kDataset, shape},
      {std::string(kResource) + "#x", "resource URL is not an ODPT catalogue HTTPS URL"},
      {"https://ckan.odpt.org:x/dataset/abc", "resource URL is malformed"},
      {"https://ckan.odpt.org/dataset/abc /resource", "resource URL contains unsafe URL characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<CatalogError>([&] { catalog::validate_resource_url(c.input); }), c.expected) << c.input;
  }
}

TEST(CatalogResource, MustBelongToTheDataset) {
  using catalog::validated_resource_url;
  const std::string uid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const std::string dataset = "https://ckan.odpt.org/dataset/abc";
  // Both arguments are put in canonical form before they are joined or compared: the host capitals
  // and both final slashes are gone from the result.
  EXPECT_EQ(validated_resource_url("https://CKAN.odpt.org/dataset/abc/resource/" + uid + "/", dataset + "/"),
            dataset + "/resource/" + uid);
  // Once the address is known to be on the catalogue host, a bad path gets this message too, even
  // where validate_resource_url would complain of the shape, as with `//` or `?x=1`.
  const std::string foreign = "resource URL does not belong to the selected dataset";
  // Case is ignored in the host but not in the path, so `ABC` is not `abc`. A dataset address does
  // not count as its own resource.
  const std::vector<Case> cases = {
      {"https://ckan.odpt.org/dataset/abcd/resource/" + uid, foreign},  // a longer name is not a child
      {"https://ckan.odpt.org/dataset/ABC/resource/" + uid, foreign},
      {"https://ckan.odpt.org/dataset/other/resource/" + uid, foreign},
      {dataset + "/resource/" + uid + "//", foreign},
      {dataset + "/resource/" + uid + "?x=1", foreign},
      {dataset + "/resource/not-a-uid", foreign},
      {dataset, foreign},
      {"http://ckan.odpt.org/dataset/abc/resource/" + uid, "resource URL is not an ODPT catalogue HTTPS URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<CatalogError>([&] { validated_resource_url(c.input, dataset); }), c.expected) << c.input;
  }
  // The dataset's own failures come through unchanged.
  EXPECT_EQ(failure_of<CatalogError>([&] { validated_resource_url(dataset + "/resource/" + uid, dataset + "?q=1"); }),
            "dataset URL must identify one dataset page");
}

TEST(CatalogRule, SearchContextAndCanonicalForm) {
  // The second argument is the label that opens the error text, as the fragment case below shows.
  const url::SplitUrl parts =
      catalog::catalog_url_parts("https://CKAN.odpt.org:443/dataset/?q=bus&page=2", "search URL");
  // Port, host capitals and the slash before the query go, while the query keeps its text and
  // order.
  EXPECT_EQ(catalog::canonical_catalog_url(parts, parts.path), "https://ckan.odpt.org/dataset?q=bus&page=2");
  EXPECT_EQ(failure_of<CatalogError>([] { catalog::catalog_url_parts("https://ckan.odpt.org/#x", "search URL"); }),
            "search URL is not an ODPT catalogue HTTPS URL");
}

}  // namespace
}  // namespace kivanto
