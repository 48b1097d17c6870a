#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivanto::url {
namespace {

struct SplitCase {
  const char* input;
  const char* scheme;
  bool has_authority;
  const char* hostname;
  std::optional<std::string> username;
  std::optional<std::string> password;
  const char* port_text;
  const char* path;
  const char* query;
  const char* fragment;
};

TEST(SplitUrl, SplitsHostileShapesLikeTheAddressRulesExpect) {
  const SplitCase cases[] = {
      {"https://Example.COM:8443/a/b?x=1#top", "https", true, "example.com", std::nullopt, std::nullopt, "8443", "/a/b",
       "x=1", "top"},
      // User information: user only, password only, several "@" (the last one ends it).
      {"https://user@host/", "https", true, "host", "user", std::nullopt, "", "/", "", ""},
      {"https://:pw@host/", "https", true, "host", "", "pw", "", "/", "", ""},
      {"https://a@b:c@d@host.jp/p", "https", true, "host.jp", "a@b", "c@d", "", "/p", "", ""},
      {"https://@host", "https", true, "host", "", std::nullopt, "", "", "", ""},
      // "host:" names no port; "host:1:2" names the malformed port "1:2".
      {"https://host:/x", "https", true, "host", std::nullopt, std::nullopt, "", "/x", "", ""},
      {"https://host:1:2/x", "https", true, "host", std::nullopt, std::nullopt, "1:2", "/x", "", ""},
      // IPv6 literals lose their brackets; brackets in the path are just path characters.
      {"https://[2001:DB8::1]:443/x", "https", true, "2001:db8::1", std::nullopt, std::nullopt, "443", "/x", "", ""},
      {"http://[::ffff:192.0.2.1]", "http", true, "::ffff:192.0.2.1", std::nullopt, std::nullopt, "", "", "", ""},
      {"https://host/a[b]/c[", "https", true, "host", std::nullopt, std::nullopt, "", "/a[b]/c[", "", ""},
      // An encoded slash stays in the path; a backslash is an ordinary host character, so such a
      // host never equals a pinned one.
      {"https://host/a%2Fb", "https", true, "host", std::nullopt, std::nullopt, "", "/a%2Fb", "", ""},
      {"https://good.jp\\@evil.jp/", "https", true, "evil.jp", "good.jp\\", std::nullopt, "", "/", "", ""},
      {"https://evil.jp\\good.jp/", "https", true, "evil.jp\\good.jp", std::nullopt, std::nullopt, "", "/", "", ""},
      // Scheme as written; "https:/x" has no authority; "//host/path" has no scheme.
      {"HTTPS://HOST/P", "HTTPS", true, "host", std::nullopt, std::nullopt, "", "/P", "", ""},
      {"https:/x", "https", false, "", std::nullopt, std::nullopt, "", "/x", "", ""},
      {"//host/path", "", true, "host", std::nullopt, std::nullopt, "", "/path", "", ""},
      {"https:///path", "https", true, "", std::nullopt, std::nullopt, "", "/path", "", ""},
      {"1a:b", "", false, "", std::nullopt, std::nullopt, "", "1a:b", "", ""},
      // The fragment may hold "?"; the query may hold "/" and ":".
      {"https://h?q=/a:b#f?g", "https", true, "h", std::nullopt, std::nullopt, "", "", "q=/a:b", "f?g"},
      {"https://h.jp/東京?駅=新宿", "https", true, "h.jp", std::nullopt, std::nullopt, "", "/東京", "駅=新宿", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto split = split_url(c.input);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->scheme, c.scheme);
    EXPECT_EQ(split->has_authority, c.has_authority);
    EXPECT_EQ(split->hostname(), c.hostname);
    EXPECT_EQ(split->username, c.username);
    EXPECT_EQ(split->password, c.password);
    EXPECT_EQ(split->has_userinfo(), c.username.has_value());
    EXPECT_EQ(split->port_text, c.port_text);
    EXPECT_EQ(split->path, c.path);
    EXPECT_EQ(split->query, c.query);
    EXPECT_EQ(split->fragment, c.fragment);
  }
}

TEST(SplitUrl, TellsAnEmptyQueryOrFragmentFromNone) {
  const auto written = split_url("https://h/p?#");
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->has_query);
  EXPECT_TRUE(written->has_fragment);
  const auto absent = split_url("https://h/p");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_query);
  EXPECT_FALSE(absent->has_fragment);
  EXPECT_EQ(split_url("https://User@Host:1/")->authority, "User@Host:1");
}

TEST(SplitUrl, RefusesWhatCannotBeSplit) {
  const std::string refused[] = {
      "https://[::1/x",  // unbalanced brackets
      "https://::1]/x",
      "https://[::1]x:80/",  // data between the bracket and the port
      "https://a[::1]/",     // data before the bracket
      "https://[::1]:[80]/",   "https://[not-an-ip]/", "https://[1:2:3:4:5:6:7:8:9]/",
      "https://[::1%25eth0]/",  // zone identifiers are not RFC 3986 syntax
      "https://[::1.2.3.04]/",  // leading zero in an IPv4 part
      "https://user[@host/",    // unbalanced anywhere in the authority
      "https://ho st/",        "https://host/a b",     std::string("https://host/\0", 14),
      "https://ho\tst/",       "https://host/\r\nx",   "https://host/\x7f",
      "https://host/\xc2\x85",  // NEL, a C1 control
      " https://host/",
      "https://host/\xff",      // not UTF-8
      "https://host/\xe6\x9d",  // truncated UTF-8
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(split_url(text).has_value());
  }
  EXPECT_TRUE(split_url("https://[v1.fe80::a+b]/").has_value());
  EXPECT_TRUE(split_url("https://[1:2:3:4:5:6:7::]/").has_value());
  EXPECT_TRUE(split_url("https://u[x]@host/").has_value());
}

TEST(SplitUrl, ReadsPortsStrictly) {
  struct PortCase {
    const char* input;
    bool present;
    bool valid;
    int value;
  };
  const PortCase cases[] = {
      {"https://h/", false, false, 0},
      {"https://h:/", false, false, 0},
      {"https://h:0/", true, true, 0},
      {"https://h:443/", true, true, 443},
      {"https://h:0443/", true, true, 443},
      {"https://h:65535/", true, true, 65535},
      {"https://h:65536/", true, false, 0},
      {"https://h:abc/", true, false, 0},
      {"https://h:+1/", true, false, 0},
      {"https://h:-1/", true, false, 0},
      {"https://h:99999999999999999999/", true, false, 0},
      {"https://h:１/", true, false, 0},
      {"https://[::1]:8080/", true, true, 8080},
      {"https://u:9@h/", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto split = split_url(c.input);
    ASSERT_TRUE(split);
    const auto port = split->port();
    EXPECT_EQ(port.present, c.present);
    EXPECT_EQ(port.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(port.value, c.value);
    }
  }
}

TEST(ResolveReference, FollowsTheStandardExamples) {
  // The normal and abnormal examples of RFC 3986 section 5.4.
  const char* base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(resolve_reference(base, reference), std::optional<std::string>(expected));
  }
}

TEST(ResolveReference, HandlesRedirectShapes) {
  EXPECT_EQ(resolve_reference("https://h.jp", "x"), "https://h.jp/x");
  EXPECT_EQ(resolve_reference("https://h.jp/a/b", "https://other.jp/../c"), "https://other.jp/c");
  EXPECT_EQ(resolve_reference("https://h.jp/a/b", "//evil.jp/x"), "https://evil.jp/x");
  // An encoded slash is not a separator, so dot segments cannot climb through it.
  EXPECT_EQ(resolve_reference("https://h.jp/a/b", "..%2F..%2Fx"), "https://h.jp/a/..%2F..%2Fx");
  EXPECT_FALSE(resolve_reference("https://h.jp/", "https://[::1/"));
  EXPECT_FALSE(resolve_reference("https://h.jp/", "/a b"));
  EXPECT_FALSE(resolve_reference("/relative/base", "x"));
}

TEST(Query, ParsesFormEncodedPairsInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_query("a=1&&b&c=x=y&=v&a=2"), (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}, {"", "v"}, {"a", "2"}}));
  EXPECT_EQ(parse_query("acl%3AconsumerKey=t+k%2B"), (Pairs{{"acl:consumerKey", "t k+"}}));
  EXPECT_EQ(parse_query("k=%E6%9D%B1%E4%BA%AC"), (Pairs{{"k", "東京"}}));
  // Ill-formed UTF-8 becomes U+FFFD per maximal subpart; malformed escapes stay as written.
  EXPECT_EQ(parse_query("k=%E6%9D&v=%FF%FFz&w=%zz%4"),
            (Pairs{{"k", "\uFFFD"}, {"v", "\uFFFD\uFFFDz"}, {"w", "%zz%4"}}));
  EXPECT_EQ(parse_query("k=%ED%A0%80"), (Pairs{{"k", "\uFFFD\uFFFD\uFFFD"}}));
  EXPECT_TRUE(parse_query("").empty());
  EXPECT_TRUE(parse_query("&&").empty());
}

TEST(Query, EncodesAndDecodes) {
  EXPECT_EQ(form_encode("aZ09_.-~"), "aZ09_.-~");
  EXPECT_EQ(form_encode("a b&c=d/:+"), "a+b%26c%3Dd%2F%3A%2B");
  EXPECT_EQ(form_encode("東"), "%E6%9D%B1");
  EXPECT_EQ(percent_decode("a%2Fb%2f"), "a/b/");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode(""), "");
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("a%2"));
  EXPECT_FALSE(percent_decode("%G0"));
}

}  // namespace
}  // namespace kivanto::url
