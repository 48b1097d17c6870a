// Runs the html5lib tokenizer suite (../shared/data/html5lib-tests/tokenizer/*.test) against the
// bare token stream: every test in every starting state it lists, comparing the tokens with
// adjacent character tokens merged. Parse errors are not compared: the tokenizer does not report
// them.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "html/html_tokenizer.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using nlohmann::json;

// Tokens in the suite's own notation.
class Recorder : public html::Handler {
 public:
  json tokens = json::array();

  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool self_closing) override {
    json attrs = json::object();
    for (const html::Attribute& attribute : attributes) {
      attrs[std::string(attribute.name)] = std::string(attribute.value);
    }
    json token = json::array({"StartTag", std::string(name), attrs});
    if (self_closing) token.push_back(true);
    tokens.push_back(std::move(token));
  }
  void end_tag(std::string_view name) override { tokens.push_back(json::array({"EndTag", std::string(name)})); }
  void text(std::string_view text) override {
    if (!tokens.empty() && tokens.back()[0] == "Character") {
      tokens.back()[1] = tokens.back()[1].get<std::string>() + std::string(text);
    } else {
      tokens.push_back(json::array({"Character", std::string(text)}));
    }
  }
  void comment(std::string_view text) override { tokens.push_back(json::array({"Comment", std::string(text)})); }
  void doctype(const html::Doctype& d) override {
    auto optional = [](const std::optional<std::string_view>& v) { return v ? json(std::string(*v)) : json(nullptr); };
    tokens.push_back(
        json::array({"DOCTYPE", optional(d.name), optional(d.public_id), optional(d.system_id), !d.force_quirks}));
  }
  void end_document() override { ++end_calls; }
  int end_calls = 0;
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The second round of \uXXXX unescaping of "doubleEscaped" tests; std::nullopt when the result
// would hold a lone surrogate, which UTF-8 text cannot carry.
std::optional<std::string> unescape(const std::string& s) {
  auto hex4 = [&s](std::size_t at) -> std::optional<char32_t> {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return std::nullopt;
    char32_t v = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = s[i];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto unit = hex4(i);
    if (!unit) {
      out.push_back(s[i++]);
      continue;
    }
    i += 6;
    char32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const auto low = hex4(i);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      i += 6;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::optional<json> unescape_all(const json& value) {
  if (value.is_string()) {
    const auto s = unescape(value.get<std::string>());
    if (!s) return std::nullopt;
    return json(*s);
  }
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) {
      auto u = unescape_all(item);
      if (!u) return std::nullopt;
      out.push_back(std::move(*u));
    }
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) {
      auto k = unescape(key);
      auto u = unescape_all(item);
      if (!k || !u) return std::nullopt;
      out[*k] = std::move(*u);
    }
    return out;
  }
  return value;
}

// The expected output with adjacent character tokens merged, as the suite compares.
json merge_characters(const json& tokens) {
  json out = json::array();
  for (const json& token : tokens) {
    if (token[0] == "Character" && !out.empty() && out.back()[0] == "Character") {
      out.back()[1] = out.back()[1].get<std::string>() + token[1].get<std::string>();
    } else {
      out.push_back(token);
    }
  }
  return out;
}

class Html5libTokenizerSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(Html5libTokenizerSuite, MatchesExpectedTokens) {
  const auto path = testing::shared_data("html5lib-tests/tokenizer/" + GetParam());
  const json suite = json::parse(testing::read_bytes(path));
  ASSERT_TRUE(suite.contains("tests"));
  int runs = 0;
  int skipped = 0;
  for (const json& test : suite["tests"]) {
    const std::string description = test["description"].get<std::string>();
    std::optional<std::string> input = test["input"].get<std::string>();
    std::optional<json> expected = test["output"];
    if (test.value("doubleEscaped", false)) {
      input = unescape(*input);
      expected = unescape_all(*expected);
    }
    if (!input || !expected) {
      // Lone surrogates cannot be written in UTF-8, which is all this tokenizer reads.
      ++skipped;
      continue;
    }
    std::vector<std::string> states{"Data state"};
    if (test.contains("initialStates")) states = test["initialStates"].get<std::vector<std::string>>();
    const std::string last_start_tag = test.value("lastStartTag", "");
    for (const std::string& state_name : states) {
      const auto state = html::initial_state_from_name(state_name);
      ASSERT_TRUE(state.has_value()) << state_name;
      html::TokenizerOptions options;
      options.token_stream = true;
      options.initial_state = *state;
      options.last_start_tag = last_start_tag;
      Recorder recorder;
      html::tokenize(*input, recorder, options);
      ++runs;
      EXPECT_EQ(recorder.tokens, merge_characters(*expected))
          << description << " [" << state_name << "] input " << json(*input).dump();
      EXPECT_EQ(recorder.end_calls, 1);
    }
  }
  RecordProperty("runs", runs);
  RecordProperty("skipped", skipped);
  // Only the lone-surrogate tests may be left out, and only that file has them.
  EXPECT_EQ(skipped, GetParam() == "unicodeCharsProblematic.test" ? 4 : 0);
  EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Html5libTokenizerSuite,
                         ::testing::Values("contentModelFlags.test", "domjs.test", "entities.test", "escapeFlag.test",
                                           "namedEntities.test", "numericEntities.test", "pendingSpecChanges.test",
                                           "test1.test", "test2.test", "test3.test", "test4.test", "unicodeChars.test",
                                           "unicodeCharsProblematic.test"),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.param.substr(0, param.param.find('.'));
                         });

// Every file of the suite's folder is run above (xmlViolation.test aside: it expects an XML
// infoset coercion that is no tokenizer's business), so a newer snapshot cannot slip by.
TEST(Html5libTokenizerSuite, EveryFileIsListed) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::shared_data("html5lib-tests/tokenizer"))) {
    if (entry.path().extension() == ".test") ++files;
  }
  EXPECT_EQ(files, 14);
}

}  // namespace
}  // namespace kivanto
