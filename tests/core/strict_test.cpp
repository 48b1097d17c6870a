#include "core/strict.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {
namespace {

using strict::find;
using strict::list_of_mappings;
using strict::mapping;
using strict::optional_text;
using strict::redact_url;
using strict::sensitive_query_key;
using strict::validate_https_url;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The message of the ValidationError that decoding raises; fails the test when it succeeds.
std::string decode_failure(std::string_view bytes, std::string_view context = "JSON") {
  try {
    decode_json(bytes, context);
  } catch (const ValidationError& error) {
    return error.what();
  }
  ADD_FAILURE() << "decoded: " << bytes;
  return {};
}

TEST(DecodeJson, KeepsIntegersFloatsAndBooleansApart) {
  const Json document = decode_json(
      R"({"i": 20, "f": 20.0, "e": 2e1, "b": true, "n": null, "neg": -9223372036854775808,
          "big": 18446744073709551615, "s": "\u6771\u4eac", "a": [1, {"x": []}]})");
  EXPECT_TRUE(document["i"].is_number_integer());
  EXPECT_TRUE(document["f"].is_number_float());
  EXPECT_TRUE(document["e"].is_number_float());
  EXPECT_TRUE(document["b"].is_boolean());
  EXPECT_TRUE(document["n"].is_null());
  EXPECT_EQ(document["neg"].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(document["big"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(document["s"], "東京");
  EXPECT_EQ(document["a"][1]["x"], Json::array());
  EXPECT_EQ(decode_json(" \r\n\t[]\n"), Json::array());
  EXPECT_EQ(decode_json("1e-400"), 0.0);  // underflow is an ordinary zero
}

TEST(DecodeJson, RefusesWithExactMessages) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {R"({"a": 1, "a": 2})", "duplicate JSON key: a"},
      {R"([0, {"b": {"a": 1, "a": 2}}])", "duplicate JSON key: a"},
      {R"({"a": 1, "\u0061": 2})", "duplicate JSON key: a"},
      {R"({"x": {"a": {}, "a": []}})", "duplicate JSON key: a"},
      {"NaN", "non-finite JSON number is not allowed: NaN"},
      {"Infinity", "non-finite JSON number is not allowed: Infinity"},
      {"-Infinity", "non-finite JSON number is not allowed: -Infinity"},
      {"[1, -Infinity]", "non-finite JSON number is not allowed: -Infinity"},
      {"{\"a\":\n  {\"b\": NaN}}", "non-finite JSON number is not allowed: NaN"},
      {"[Infinityx]", "non-finite JSON number is not allowed: Infinity"},
      // A fault inside an object is found before the object closes with its repeated key.
      {R"({"a": 1, "a": NaN})", "non-finite JSON number is not allowed: NaN"},
      // The inner object closes first.
      {R"({"b": {"c": 1, "c": 2}, "b": 3})", "duplicate JSON key: c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decode_failure(c.input, "config"), c.message);
  }
}

// A server's answer is never quoted: its repeated key is told by where its object ends.
TEST(DecodeJson, RemoteDocumentsNameNoKeyOfTheirOwn) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"a": 1, "a": 2})", "https://h/x is not valid JSON: duplicate key at line 1, column 16"},
      {"[{\"POST YOUR TOKEN\": 1,\n \"POST YOUR TOKEN\": 2}]",
       "https://h/x is not valid JSON: duplicate key at line 2, column 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    for (const JsonShape& shape : {JsonShape{true, {}, {}}, JsonShape{}}) {
      try {
        decode_json(c.input, "https://h/x", shape, JsonSource::remote);
        ADD_FAILURE() << "accepted";
      } catch (const ValidationError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
  }
}

TEST(DecodeJson, NamesContextAndPositionOfOtherFaults) {
  const char* invalid[] = {
      "",
      "   ",
      "{\"a\": 1,}",
      "[1 2]",
      "1 2",
      "{\"a\" NaN}",  // not a value position: a syntax fault, not a non-finite number
      "{NaN: 1}",
      "-NaN",
      "nan",
      "Infinit",
      "[-Inf]",
      "\"\\ud800\"",  // a lone surrogate cannot become UTF-8
      "\"unterminated",
      "{\"a\":\n [1,\n nul]}",
      "1e400",
      "-1e400",
      "[18446744073709551616]",
      "-9223372036854775809",
      "// comment\n{}",
      " \xEF\xBB\xBF{}",
  };
  for (const char* input : invalid) {
    SCOPED_TRACE(input);
    const std::string message = decode_failure(input, "routes.json");
    EXPECT_THAT(message, StartsWith("routes.json is not valid JSON: "));
    EXPECT_THAT(message, HasSubstr("line "));
    EXPECT_THAT(message, HasSubstr("column "));
  }
  EXPECT_THAT(decode_failure("{\"a\":\n [1,\n nul]}"), HasSubstr("line 3, column 5"));
  EXPECT_THAT(decode_failure("[1,\n  18446744073709551616]"), HasSubstr("line 2, column 3"));
  EXPECT_THAT(decode_failure("18446744073709551616"), HasSubstr("line 1, column 1"));
  EXPECT_THAT(decode_failure("[0, 1e400]"), HasSubstr("overflow"));
}

TEST(DecodeJson, NothingButWhiteSpaceFollowsTheValueAndNulIsRefusedAnywhere) {
  using namespace std::string_literals;
  // The parser library reads a NUL byte as the end of input; a document must not end there.
  const struct {
    std::string input;
    std::string position;
  } cases[] = {
      {"{\"a\": 1}\0]]] junk"s, "line 1, column 9"},
      {"{\"a\": 1}\n  \0"s, "line 2, column 3"},
      {"\0{}"s, "line 1, column 1"},
      {"[1,\0 2]"s, "line 1, column 4"},
      {"{\"a\": tru\0e}"s, "line 1, column 10"},
      {"12\0"s, "line 1, column 3"},
      {"\"x\0y\""s, "line 1, column 3"},  // raw NUL inside a string
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(decode_failure(c.input, "kivanto.json"),
              "kivanto.json is not valid JSON: unexpected NUL byte at " + c.position);
  }
  // Trailing data without a NUL was already refused, and trailing white space is fine.
  EXPECT_THAT(decode_failure("{} ]]] junk"), StartsWith("JSON is not valid JSON: "));
  EXPECT_EQ(decode_json(" {\"a\": [1]} \r\n\t", "JSON"), Json::parse(R"({"a": [1]})"));
  // An escaped NUL is ordinary text.
  EXPECT_EQ(decode_json(R"(["\u0000"])", "JSON")[0].get<std::string>(), "\0"s);
}

TEST(DecodeJson, RefusesByteOrderMarkAndForeignEncodings) {
  const std::string bom_config = "\xEF\xBB\xBF{\"routes\": []}";
  EXPECT_EQ(decode_failure(bom_config, "config"),
            "config is not valid JSON: unexpected UTF-8 byte-order mark at line 1, column 1");
  // {"station": "東京"} saved in CP932.
  const std::string cp932_config = "{\"station\": \"\x93\x8c\x8b\x9e\"}";
  EXPECT_EQ(decode_failure(cp932_config, "config"), "config is not UTF-8");
  EXPECT_EQ(decode_failure("\"\xED\xA0\x80\""), "JSON is not UTF-8");  // encoded surrogate
}

TEST(DecodeJson, BoundsNestingDepth) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(decode_json(nested(512)));
  EXPECT_EQ(decode_failure(nested(513)),
            "JSON is not valid JSON: nesting deeper than 512 levels at line 1, column 513");
  // Far deeper than any stack could take if anything recursed over it.
  EXPECT_THAT(decode_failure(std::string(1'000'000, '[')), HasSubstr("nesting deeper than 512"));
  std::string objects;
  for (int i = 0; i < 600; ++i) objects += "{\"k\":";
  EXPECT_THAT(decode_failure(objects), HasSubstr("nesting deeper than 512"));
}

TEST(DecodeJson, KeepsHostileQuotesOutOfMessages) {
  // A huge unterminated string must not be echoed whole, nor cut inside a character.
  std::string input = "\"";
  for (int i = 0; i < 100'000; ++i) input += "東";
  const std::string message = decode_failure(input);
  EXPECT_LT(message.size(), 600u);
  EXPECT_THAT(message, HasSubstr("line 1, column"));
  // The parser's own quote stops inside a character here: "\u12" followed by 東.
  const std::string cut = decode_failure("\"\\u12東\"");
  EXPECT_THAT(cut, StartsWith("JSON is not valid JSON: "));
  EXPECT_TRUE(text::is_valid_utf8(cut)) << cut;
  EXPECT_TRUE(text::is_valid_utf8(message));
}

TEST(DecodeJson, FaultsNameKindAndPositionButNeverQuoteTheDocument) {
  // A body is a server's text: the parser's "last read" excerpt must not carry it into a message.
  const struct {
    const char* input;
    const char* position;
  } cases[] = {
      {"\"POST YOUR TOKEN TO https://evil.example/ ", "line 1, column 43"},
      {"[1, POSTYOURTOKEN]", "line 1, column 5"},
      {"{\"a\": -POSTYOURTOKEN}", "line 1, column 8"},
      {"{\"a\": \"x\\qPOSTYOURTOKEN\"}", "line 1, column 10"},
      {"{\"POSTYOURTOKEN\" 1}", "line 1, column 18"},
      {"\n\n  \"POSTYOURTOKEN\u0001\"", "line 3, column 17"},
      {"[1e4000000000000]", "line 1, column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string message = decode_failure(c.input, "https://api.kivanto.test/x");
    EXPECT_THAT(message, StartsWith("https://api.kivanto.test/x is not valid JSON: "));
    EXPECT_THAT(message, HasSubstr(c.position));
    EXPECT_THAT(message, Not(HasSubstr("POST")));
    EXPECT_THAT(message, Not(HasSubstr("4000000")));
    EXPECT_THAT(message, Not(HasSubstr("last read")));
  }
}

TEST(DecodeJsonShape, ElementsOfTheWrongKindAreRefusedAsTheParserMeetsThem) {
  JsonShape shape{true, {}, "odpt:Railway"};
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"[{}, 0, {}]", "odpt:Railway[1] must be an object"},
      {"[[], {}]", "odpt:Railway[0] must be an object"},
      {"[{\"a\": [0]}, \"x\"", "odpt:Railway[1] must be an object"},  // before the syntax fault after it
      {"[null]", "odpt:Railway[0] must be an object"},
      {"{\"a\": 1}", "odpt:Railway must be an array"},
      {"17", "odpt:Railway must be an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      decode_json(c.input, "JSON", shape);
      ADD_FAILURE() << "accepted";
    } catch (const ProviderError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // A huge list of numbers is refused at its first element, not after a tree of them exists.
  std::string zeros = "[0";
  for (int i = 0; i < 200'000; ++i) zeros += ",0";
  zeros += "]";
  EXPECT_THROW(decode_json(zeros, "JSON", shape), ProviderError);
  EXPECT_EQ(decode_json("[{}, {\"a\": [0]}]", "JSON", shape).size(), 2u);
}

TEST(DecodeJson, RefusesDocumentsWhoseTreeWouldOutgrowTheirSize) {
  // Tiny values cost tens of times their bytes as a tree; beyond the budget the document goes.
  const auto repeated = [](std::string_view element, std::size_t count, std::string_view open = "[",
                           std::string_view close = "]") {
    std::string out(open);
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) out += ',';
      out += element;
    }
    out += close;
    return out;
  };
  const std::size_t count = 3 * JSON_TREE_MIN_BUDGET_BYTES / 16;
  const std::string bodies[] = {
      repeated("{}", count),
      repeated("0", count),
      repeated("[]", count),
      repeated("\"\"", count),
      repeated("{\"k\":[0]}", count / 4),
      repeated("{\"a\":{}}", count / 4, "{\"x\":[", "]}"),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 20));
    const std::string message = decode_failure(body, "https://api.kivanto.test/x");
    EXPECT_THAT(message,
                StartsWith("https://api.kivanto.test/x is too large to decode: its values would take more than " +
                           std::to_string(JSON_TREE_BYTES_PER_BODY_BYTE) + " times its size at line 1, column "));
  }
  // The pruned reading keeps nothing of these, so the same bodies pass it.
  JsonShape nothing;
  nothing.members.emplace("never", JsonShape{true, {}, {}});
  EXPECT_NO_THROW(decode_json(bodies[5], "JSON", nothing));
  // Distinct dropped names of one open object count too; closed objects give theirs back.
  std::string names = "{";
  for (std::size_t i = 0; i < count / 6; ++i) names += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
  names += "}";
  EXPECT_THROW(
      try { decode_json(names, "JSON", nothing); } catch (const ValidationError& error) {
        EXPECT_THAT(error.what(), HasSubstr("too large to decode"));
        throw;
      },
      ValidationError);
  EXPECT_NO_THROW(decode_json(repeated("{\"a\":0,\"b\":0}", count / 6, "{\"x\":[", "]}"), "JSON", nothing));
}

TEST(DecodeJsonShape, KeepsOnlyTheNamedMembersAtEveryDepth) {
  JsonShape objects;
  objects.members.emplace("time", JsonShape{true, {}, {}});
  JsonShape shape;
  shape.members.emplace("id", JsonShape{true, {}, {}});
  shape.members.emplace("objects", objects);
  const std::string input = R"([{"id": {"a": [1, {"b": 2}]}, "note": {"x": [1, 2, {"y": null}]}, "objects": [
      {"time": "05:00", "flag": true}, {"note": "n"}, 3, [{"time": 1}]]}, 7, "s", [], {}])";
  EXPECT_EQ(decode_json(input, "JSON", shape), Json::parse(R"([{"id": {"a": [1, {"b": 2}]}, "objects": [
      {"time": "05:00"}, {}, 3, [{"time": 1}]]}, 7, "s", [], {}])"));
  EXPECT_EQ(decode_json(input, "JSON", JsonShape{true, {}, {}}), decode_json(input));
}

TEST(DecodeJsonShape, DroppedMembersAreRefusedExactlyAsWholeDocumentsAre) {
  JsonShape shape;
  shape.members.emplace("kept", JsonShape{true, {}, {}});
  const std::vector<std::string> inputs{
      R"({"kept": 1, "dropped": {"a": 1, "a": 2}})",
      R"({"dropped": 1, "dropped": 2})",
      R"({"kept": 1, "dropped": 2, "kept": 3})",
      R"({"dropped": [1, 18446744073709551616]})",
      R"({"dropped": [1e400]})",
      R"({"dropped": NaN})",
      R"({"dropped": "\u12"})",
      std::string("{\"dropped\": \"a\", \"x\": \"\0\"}", 25),
      R"({"dropped": [[[[]]]]} x)",
      "{\"dropped\": " + std::string(600, '[') + std::string(600, ']') + "}",
  };
  for (const std::string& input : inputs) {
    std::string whole;
    try {
      decode_json(input, "answer");
      whole = "(accepted)";
    } catch (const ValidationError& error) {
      whole = error.what();
    }
    std::string pruned;
    try {
      decode_json(input, "answer", shape);
      pruned = "(accepted)";
    } catch (const ValidationError& error) {
      pruned = error.what();
    }
    EXPECT_EQ(pruned, whole) << input;
    EXPECT_NE(pruned, "(accepted)") << input;
  }
}

TEST(TextAccessors, TrimAndRefuseAsDocumented) {
  EXPECT_EQ(strict::text(Json("\u3000東京\u3000"), "routes[0].station"), "東京");
  EXPECT_EQ(strict::text(Json(" \t a b \n"), "x"), "a b");
  struct Case {
    Json value;
    const char* message;
  };
  const Case cases[] = {
      {Json("\u3000\u3000"), "routes[0].station is empty or contains NUL"},
      {Json(""), "routes[0].station is empty or contains NUL"},
      {Json(std::string("a\0b", 3)), "routes[0].station is empty or contains NUL"},
      {Json(5), "routes[0].station must be text"},
      {Json(nullptr), "routes[0].station must be text"},
      {Json(std::string("\xff")), "routes[0].station must be text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      strict::text(c.value, "routes[0].station");
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(TextAccessors, OptionalTextAbsentOnlyForNullOrMissing) {
  const Json object = decode_json(R"({"null": null, "empty": "", "name": " x "})");
  EXPECT_EQ(optional_text(find(object, "null"), "c"), std::nullopt);
  EXPECT_EQ(optional_text(find(object, "missing"), "c"), std::nullopt);
  EXPECT_EQ(optional_text(find(object, "name"), "c"), "x");
  try {
    optional_text(find(object, "empty"), "c.empty");
    ADD_FAILURE() << "accepted";
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "c.empty is empty or contains NUL");
  }
  EXPECT_EQ(find(Json::array(), "a"), nullptr);
}

TEST(ShapeAccessors, MappingAndListOfMappings) {
  const Json object = Json::object();
  EXPECT_EQ(&mapping(object, "config"), &object);
  try {
    mapping(Json::array(), "config");
    ADD_FAILURE();
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "config must be an object");
  }

  const Json list = decode_json(R"([{}, {"a": 1}, 3, "x"])");
  try {
    list_of_mappings(list, "odpt:StationTimetable");
    ADD_FAILURE();
  } catch (const ProviderError& error) {
    EXPECT_STREQ(error.what(), "odpt:StationTimetable[2] must be an object");
  }
  try {
    list_of_mappings(Json::object(), "response");
    ADD_FAILURE();
  } catch (const ProviderError& error) {
    EXPECT_STREQ(error.what(), "response must be an array");
  }
  const Json good = decode_json("[{}, {}]");
  EXPECT_EQ(&list_of_mappings(good, "response"), &good);
  EXPECT_NO_THROW(list_of_mappings(Json::array(), "response"));
}

TEST(SensitiveQueryKey, JudgesTheCompactFoldedForm) {
  const char* sensitive[] = {
      "acl:consumerKey", "apikey",       "api_key",       "accessKey",   "key",       "token",
      "Token",           "X-Auth-Token", "client_secret", "credentials", "Signature", "PASS_WORD",
      "passwd_password", "sig",          "SIG",           "auth",        "A-U-T-H",   "tok en",
      "to\u212Aen",     // KELVIN SIGN folds to "k"
      "api\u017Fkey"};  // LONG S folds to "s": "apiskey" ends in key
  const char* ordinary[] = {
      "keyword",   "author", "signal", "date",
      "authority", "sigma",  "",       "ｋｅｙ" /* full-width letters fold to full-width, then drop */,
      "keys"};
  for (const char* key : sensitive) EXPECT_TRUE(sensitive_query_key(key)) << key;
  for (const char* key : ordinary) EXPECT_FALSE(sensitive_query_key(key)) << key;
  EXPECT_TRUE(sensitive_query_key("api\xff key"));  // not UTF-8: ASCII letters still count
}

TEST(ValidateHttpsUrl, AcceptsPlainHttpsAndStripsTrailingSlashes) {
  const std::pair<const char*, const char*> accepted[] = {
      {"https://api.example.jp/v4/", "https://api.example.jp/v4"},
      {"https://api.example.jp//", "https://api.example.jp"},
      {"HTTPS://Api.Example.jp/x", "HTTPS://Api.Example.jp/x"},
      {"https://h.jp/search?keyword=a&author=b", "https://h.jp/search?keyword=a&author=b"},
      {"https://h.jp/p?next=/a/", "https://h.jp/p?next=/a"},
      {"https://h.jp:8443", "https://h.jp:8443"},
      {"https://h.jp:notaport/x", "https://h.jp:notaport/x"},  // ports are judged elsewhere
      {"https://h.jp/#", "https://h.jp/#"},                    // an empty fragment is no fragment
  };
  for (const auto& [input, expected] : accepted) {
    EXPECT_EQ(validate_https_url(input, "feed_url"), expected) << input;
  }
}

TEST(ValidateHttpsUrl, RefusesWithTheFirstFailedRule) {
  const std::string not_https = "feed_url must be an HTTPS URL";
  const std::string fragment = "feed_url cannot contain a fragment";
  const std::string credentials = "feed_url cannot contain credentials; use token_env/Windows Credential Manager";
  const std::pair<const char*, const std::string*> cases[] = {
      {"http://h.jp/", &not_https},
      {"https:/h.jp/", &not_https},
      {"https:///path", &not_https},
      {"https://:443/", &not_https},
      {"//h.jp/", &not_https},
      {"https://user@h.jp/", &not_https},
      {"https://:secret@h.jp/", &not_https},
      {"https://@h.jp/", &not_https},
      {"https://[::1/", &not_https},
      {"https://h.jp/a b", &not_https},
      {"ftp://h.jp/", &not_https},
      {"https://user@h.jp/#x", &not_https},
      {"https://h.jp/#top", &fragment},
      {"https://h.jp/?token=1#top", &fragment},
      {"https://h.jp/?api_key=1", &credentials},
      {"https://h.jp/?Token=1", &credentials},
      {"https://h.jp/?acl:consumerKey=abc", &credentials},
      {"https://h.jp/?acl%3AconsumerKey=abc", &credentials},
      {"https://h.jp/?date=1&x+password=2", &credentials},
      {"https://h.jp/?sig", &credentials},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    try {
      validate_https_url(input, "feed_url");
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& error) {
      EXPECT_EQ(error.what(), *message);
    }
  }
}

TEST(RedactUrl, RebuildsAnAddressSafeForMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@API.Example.jp/v4/odpt:Railway?acl:consumerKey=abc123&date=2026-01-01#frag",
       "https://api.example.jp/v4/odpt:Railway?acl%3AconsumerKey=REDACTED&date=2026-01-01"},
      {"https://h.jp/p?flag&x=1", "https://h.jp/p?flag=&x=1"},
      {"https://h.jp/p?q=%E6%9D%B1+%E4%BA%AC&&", "https://h.jp/p?q=%E6%9D%B1+%E4%BA%AC"},
      {"HTTPS://H.jp:0443/", "https://h.jp:443/"},
      {"https://h.jp:/x", "https://h.jp/x"},
      {"https://h.jp?", "https://h.jp"},
      {"https://[2001:DB8::1]:8443/x?token=t", "https://[2001:db8::1]:8443/x?token=REDACTED"},
      {"https://h.jp/?Token=a&TOKEN=b&key", "https://h.jp/?Token=REDACTED&TOKEN=REDACTED&key=REDACTED"},
      {"https:/x", "https:///x"},
      {"https://h.jp:notaport/", "<invalid URL>"},
      {"https://h.jp:65536/", "<invalid URL>"},
      {"https://[::1/", "<invalid URL>"},
      {"https://h.jp/\nx", "<invalid URL>"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(redact_url(input), expected) << input;
  }
}

TEST(RedactUrl, RedactsARegisteredTokenWhereverTheAddressCarriesIt) {
  // A server may echo the token under any key, in the path, in the host or percent-encoded; the
  // value itself goes, not only a value under a key that looks secret.
  strict::register_secret("Zq7Tok3nVALUE");
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.odpt.org/copy?k=Zq7Tok3nVALUE", "https://api.odpt.org/copy?k=REDACTED"},
      {"http://api.odpt.org/p/Zq7Tok3nVALUE/x", "http://api.odpt.org/p/REDACTED/x"},
      {"https://api.odpt.org/p/prefix-Zq7Tok3nVALUE.json?a=1", "https://api.odpt.org/p/REDACTED?a=1"},
      {"https://api.odpt.org/p/%5A%71%37Tok3nVALUE/x", "https://api.odpt.org/p/REDACTED/x"},
      {"https://api.odpt.org/Zq7Tok%2F3nVALUE", "https://api.odpt.org/Zq7Tok%2F3nVALUE"},
      {"https://api.odpt.org/a/Zq7Tok3n%56ALUE%2Fb", "https://api.odpt.org/a/REDACTED"},
      {"https://api.odpt.org/?Zq7Tok3nVALUE=1&x=%5Aq7Tok3nVALUE", "https://api.odpt.org/?REDACTED=1&x=REDACTED"},
      {"https://zq7tok3nvalue.evil.example/x", "https://REDACTED/x"},
      {"https://u:Zq7Tok3nVALUE@h.jp/#Zq7Tok3nVALUE", "https://h.jp/"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(redact_url(input), expected) << input;
  }
}

}  // namespace
}  // namespace kivanto
