#include "core/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "core/utf8_replace.hpp"
#include "support/test_support.hpp"

namespace kivanto::text {
namespace {

using namespace std::string_literals;

// --- UTF-8 -------------------------------------------------------------------------------------

struct Utf8Case {
  std::string bytes;
  bool valid;
  const char* why;
};

const std::vector<Utf8Case>& utf8_cases() {
  static const std::vector<Utf8Case> cases = {
      {"", true, "empty"},
      {"plain ascii", true, "ascii"},
      {"\x00"s, true, "NUL is a character"},
      {"\xC2\x80", true, "U+0080, smallest two-byte form"},
      {"\xC3\xA9", true, "e acute"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true, "kanji"},
      {"\xED\x9F\xBF", true, "U+D7FF, just below the surrogates"},
      {"\xEE\x80\x80", true, "U+E000, just above the surrogates"},
      {"\xEF\xBF\xBF", true, "U+FFFF"},
      {"\xF0\x90\x80\x80", true, "U+10000, smallest four-byte form"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"abcdefghijklmnop\xE3\x80\x80xyz", true, "non-ASCII after the eight-byte fast path"},
      {"\xC0\x80", false, "overlong NUL"},
      {"\xC1\xBF", false, "overlong two-byte form"},
      {"\xE0\x80\x80", false, "overlong three-byte NUL"},
      {"\xE0\x9F\xBF", false, "overlong three-byte form"},
      {"\xF0\x80\x80\x80", false, "overlong four-byte NUL"},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte form of U+FFFF"},
      {"\xED\xA0\x80", false, "surrogate U+D800"},
      {"\xED\xBF\xBF", false, "surrogate U+DFFF"},
      {"\xED\xA0\xBD\xED\xB8\x80", false, "CESU-8 surrogate pair"},
      {"\xF4\x90\x80\x80", false, "U+110000"},
      {"\xF5\x80\x80\x80", false, "lead byte F5"},
      {"\xFF", false, "byte FF"},
      {"\xFE", false, "byte FE"},
      {"\x80", false, "lone continuation byte"},
      {"a\xBF"
       "b",
       false, "continuation byte between letters"},
      {"\xC3", false, "truncated two-byte form"},
      {"\xE6\x97", false, "truncated three-byte form"},
      {"\xF0\x9F\x98", false, "truncated four-byte form"},
      {"\xE6\x97"
       "a",
       false, "three-byte form interrupted by ASCII"},
      {"\xC3\xC3\xA9", false, "lead byte followed by another lead"},
      {"abcdefgh\x80", false, "bad byte right after the fast path"},
      {"abcdefghijklmno\xC3", false, "truncated at the end of a long text"},
  };
  return cases;
}

TEST(ForTerminal, ReplacesEveryControlAndBidiCharacterButKeepsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"東京\x1b[2J\x1b]0;title\x07駅", "東京\uFFFD[2J\uFFFD]0;title\uFFFD駅"},
      {std::string("a\0b", 3), "a\uFFFDb"},
      {"line\r\nerror: forged", "line\uFFFD\uFFFDerror: forged"},
      {"tab\there\x7f", "tab\uFFFDhere\uFFFD"},
      {"c1\u009b31m\u0085", "c1\uFFFD31m\uFFFD"},
      {"\u202Eevil\u202C \u2066x\u2069 \u202A\u202B\u202D", "\uFFFDevil\uFFFD \uFFFDx\uFFFD \uFFFD\uFFFD\uFFFD"},
      {"\u200E\u200F\u061C", "\uFFFD\uFFFD\uFFFD"},
      {"\xff\xe6\x9d", "\uFFFD\uFFFD"},
      {"都営 ZWJ\u200D ok \u00A0", "都営 ZWJ\u200D ok \u00A0"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(text::for_terminal(input), expected) << ::testing::PrintToString(input);
  }
}

TEST(Utf8, ValidatesAndDecodesTheSameWay) {
  for (const auto& c : utf8_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    const auto decoded = decode_utf8(c.bytes);
    ASSERT_EQ(decoded.has_value(), c.valid);
    if (decoded) {
      EXPECT_EQ(encode_utf8(*decoded), c.bytes);
    }
  }
}

TEST(Utf8, DecodesCodePoints) {
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xE3\x80\x80\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\u3000\U0001F600"));
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::string bytes;
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    if (code_point == 0xD800) code_point = 0xE000;
    bytes.clear();
    append_utf8(bytes, code_point);
    const auto decoded = decode_utf8(bytes);
    ASSERT_TRUE(decoded.has_value()) << std::hex << static_cast<unsigned>(code_point);
    ASSERT_EQ(*decoded, std::u32string(1, code_point)) << std::hex << static_cast<unsigned>(code_point);
  }
}

// ICU's strict U8_NEXT is an independent judge of well-formedness: compare every two-byte string,
// every three-byte string with a multi-byte lead and a wide sample of four-byte ones.
TEST(Utf8, AgreesWithIcuOnShortSequences) {
  auto icu_valid = [](const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < length) {
      UChar32 c;
      U8_NEXT(p, i, length, c);
      if (c < 0) return false;
    }
    return true;
  };
  std::string s;
  auto check = [&] {
    if (is_valid_utf8(s) != icu_valid(s)) {
      ADD_FAILURE() << "disagreement on " << ::testing::PrintToString(s);
      return false;
    }
    return true;
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      s = {static_cast<char>(a), static_cast<char>(b)};
      if (!check()) return;
    }
  }
  for (int a = 0xC0; a < 0x100; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        if (!check()) return;
      }
    }
  }
  for (int a = 0xF0; a < 0x100; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c : {0x41, 0x80, 0xBF, 0xC0}) {
        for (int d : {0x00, 0x80, 0xBF, 0xC0}) {
          s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          if (!check()) return;
        }
      }
    }
  }
}

// Every reader of UTF-8 steps with decode_utf8_step; ICU's U8_NEXT skips the same maximal
// ill-formed subparts (Unicode's recommended practice), so it judges every step's length too.
TEST(Utf8, EachStepIsAScalarValueOrTheMaximalSubpartIcuSkips) {
  std::string s;
  auto check = [&] {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
    const Utf8Step step = decode_utf8_step(s);
    if (step.length != static_cast<std::size_t>(i) || step.valid != (c >= 0) ||
        step.code_point != (c >= 0 ? static_cast<char32_t>(c) : U'\uFFFD')) {
      ADD_FAILURE() << "disagreement on " << ::testing::PrintToString(s);
      return false;
    }
    return true;
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      s = {static_cast<char>(a), static_cast<char>(b)};
      if (!check()) return;
      s.resize(1);
      if (!check()) return;
    }
  }
  for (int a = 0xE0; a <= 0xF5; ++a) {
    for (int b = 0x70; b < 0xC8; ++b) {
      for (int c = 0x70; c < 0xC8; ++c) {
        s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'};
        if (!check()) return;
      }
    }
  }
  EXPECT_EQ(decode_utf8_step("").length, 0u);
  // The example of the Unicode standard: each maximal subpart is one U+FFFD.
  EXPECT_EQ(utf8_with_replacement("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
            "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
}

TEST(Utf8, EncodingRefusesNonScalarValues) {
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF}, char32_t{0x110000},
                             char32_t{0xFFFFFFFF}}) {
    std::string out = "x";
    EXPECT_THROW(append_utf8(out, bad), std::invalid_argument) << std::hex << static_cast<unsigned>(bad);
    EXPECT_EQ(out, "x");  // nothing half-written
    EXPECT_THROW(encode_utf8(std::u32string(1, bad)), std::invalid_argument);
  }
}

// --- Unicode classes ---------------------------------------------------------------------------

TEST(UnicodeClasses, WhiteSpace) {
  for (const char32_t space : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                               U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_whitespace(space)) << std::hex << static_cast<unsigned>(space);
  }
  for (const char32_t other : {U'a', U'\0', U'\u200B', U'\u180E', U'\uFEFF', U'\u3001', char32_t{0x110000}}) {
    EXPECT_FALSE(is_unicode_whitespace(other)) << std::hex << static_cast<unsigned>(other);
  }
  // The list stands in for ICU's property: it must agree on every code point.
  int differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_unicode_whitespace(c) != (u_isUWhiteSpace(static_cast<UChar32>(c)) != 0) && ++differences <= 5) {
      ADD_FAILURE() << "White_Space differs from ICU at U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(UnicodeClasses, TrimAndBlank) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\r\nline\r\n", "line"},
      {"\u3000\u6771\u4EAC\u3000", "\u6771\u4EAC"},  // ideographic space around "Tokyo"
      {"\u00A0x\u2003", "x"},
      {"\u2028\u0085x\u2029", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\u3000", ""},
      {"a \xC3", "a \xC3"},       // ill-formed tail: left alone, no crash
      {"\x85 a", "\x85 a"},       // a lone continuation byte is not NEL
      {" \xE3\x80", "\xE3\x80"},  // truncated U+3000 is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(is_blank(c.in), c.out.empty()) << ::testing::PrintToString(c.in);
  }
}

TEST(UnicodeClasses, FullCaseFolding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"ABC xyz", "abc xyz"},
      {"\u00DF", "ss"},  // sharp s folds to two letters
      {"Stra\u00DFe", "strasse"},
      {"\uFF21\uFF22\uFF23", "\uFF41\uFF42\uFF43"},  // full-width letters
      {"\u0130", "i\u0307"},                         // dotted capital I, full folding
      {"\uFB01", "fi"},                              // ligature
      {"\u03A3\u03C2", "\u03C3\u03C3"},              // both sigmas
      {"\u6771\u4EAC", "\u6771\u4EAC"},              // no case
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(case_fold(c.in), c.out) << c.in;
}

TEST(UnicodeClasses, DecimalDigitsOfAnyScript) {
  struct Case {
    char32_t code_point;
    std::optional<int> value;
  };
  const std::vector<Case> cases = {
      {U'0', 0},
      {U'9', 9},
      {U'\uFF10', 0},
      {U'\uFF19', 9},  // full-width
      {U'\u0660', 0},
      {U'\u0667', 7},
      {U'\u0669', 9},  // Arabic-Indic
      {U'\u06F5', 5},  // extended
      {U'\u0966', 0},
      {U'\u096F', 9},      // Devanagari
      {U'\U0001D7CE', 0},  // math bold
      {U'a', std::nullopt},
      {U'\u00B2', std::nullopt},  // superscript two is not Nd
      {U'\u2460', std::nullopt},
      {U'\u216B', std::nullopt},  // circled one, Roman twelve
      {U'\u4E00', std::nullopt},
      {U'\u4E5D', std::nullopt},  // ideographs one, nine
      {char32_t{0x110000}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_digit_value(c.code_point), c.value) << std::hex << static_cast<unsigned>(c.code_point);
  }
}

TEST(UnicodeClasses, SplitLinesLikePython) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"\n\nx", {"", "", "x"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\rc", {"a", "b", "c"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\r\n\r\n", {"", ""}},
      {"x\vy\fz", {"x", "y", "z"}},
      {"1\x1c"
       "2\x1d"
       "3\x1e"
       "4",
       {"1", "2", "3", "4"}},
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
      {"a\u2027b\u00A0c", {"a\u2027b\u00A0c"}},  // neighbours of the separators
      {"a\x1f"
       "b",
       {"a\x1f"
        "b"}},  // unit separator is not a line boundary
      {"\u6771\u4EAC\r\n\u99C5", {"\u6771\u4EAC", "\u99C5"}},
  };
  for (const auto& c : cases) {
    const auto lines = split_lines(c.in);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << ::testing::PrintToString(c.in);
  }
}

TEST(Ascii, CaseInsensitiveHelpers) {
  EXPECT_EQ(ascii_lower("HeLLo-\xC3\x84"
                        "B"),
            "hello-\xC3\x84"
            "b");  // non-ASCII untouched
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // no Unicode folding here
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_TRUE(ascii_istarts_with("HTTPS://example", "https://"));
  EXPECT_TRUE(ascii_istarts_with("x", ""));
  EXPECT_FALSE(ascii_istarts_with("ht", "http"));
  EXPECT_FALSE(ascii_iequals("@[", "`{"));  // only letters have a case
  EXPECT_TRUE(ascii_icontains("Connection RESET by peer", "reset"));
  EXPECT_TRUE(ascii_icontains("x", ""));
  EXPECT_FALSE(ascii_icontains("rese", "reset"));
  EXPECT_EQ(trim_ascii(" \t\xFF value\r\n"), "\xFF value");  // any bytes, ASCII space only
  EXPECT_EQ(trim_ascii("\xE3\x80\x80x"), "\xE3\x80\x80x");   // U+3000 is not ASCII space
  EXPECT_EQ(trim_ascii(" \f\v "), "");
  EXPECT_TRUE(is_ascii_digits("0123456789"));
  EXPECT_FALSE(is_ascii_digits(""));
  EXPECT_FALSE(is_ascii_digits("+1"));
  EXPECT_FALSE(is_ascii_digits("\xD9\xA1"));  // ARABIC-INDIC DIGIT ONE
}

TEST(Ascii, StrictConversions) {
  EXPECT_EQ(encode_ascii("ODPT gtfs-1"), "ODPT gtfs-1");
  EXPECT_EQ(encode_ascii("\x00\x7F"s), "\x00\x7F"s);
  EXPECT_EQ(encode_ascii(""), "");
  EXPECT_EQ(encode_ascii("caf\xC3\xA9"), std::nullopt);
  EXPECT_EQ(encode_ascii("abcdefghijklmnop\x80"), std::nullopt);
  EXPECT_EQ(decode_ascii("tag"), "tag");
  EXPECT_EQ(decode_ascii("\xFF"), std::nullopt);
}

// --- CP932 -------------------------------------------------------------------------------------

TEST(Cp932, KnownMappings) {
  EXPECT_EQ(encode_cp932_char(U'\uFF5E'), "\x81\x60");    // full-width tilde
  EXPECT_EQ(encode_cp932_char(U'\u301C'), "\x81\x60");    // wave dash, same bytes
  EXPECT_EQ(encode_cp932_char(U'\u00A5'), std::nullopt);  // yen sign has no mapping
  EXPECT_EQ(encode_cp932_char(U'\U0001F600'), std::nullopt);
  EXPECT_EQ(encode_cp932_char(char32_t{0x110000}), std::nullopt);
  EXPECT_EQ(encode_cp932_char(U'A'), "A");
  EXPECT_EQ(encode_cp932_char(U'\uFF61'), "\xA1");  // half-width katakana are single bytes
  EXPECT_EQ(encode_cp932_char(U'\uFF9F'), "\xDF");
  EXPECT_EQ(decode_cp932("\x87\x90"), "\u2252");
  EXPECT_EQ(decode_cp932("\x81\x60"), "\uFF5E");
  EXPECT_EQ(decode_cp932("\xA1\xDF"), "\uFF61\uFF9F");
  EXPECT_EQ(decode_cp932("\x1A\x1C\x7F"), "\x1A\x1C\x7F");  // control bytes stay themselves
  EXPECT_EQ(decode_cp932("\x93\x8C\x8B\x9E\x89\x77"), "\u6771\u4EAC\u99C5");
  EXPECT_EQ(encode_cp932("\u6771\u4EAC\u99C5 A1"), "\x93\x8C\x8B\x9E\x89\x77 A1");
  EXPECT_EQ(decode_cp932(""), "");
  EXPECT_EQ(encode_cp932(""), "");
}

TEST(Cp932, StrictRefusals) {
  for (const std::string& bytes :
       {"\x81"s, "abc\x93"s, "\x81\x20"s, "\x81\x7F"s, "\x85\x40"s, "\xFC\x4C"s, "\x93\x8C\x8B"s}) {
    EXPECT_EQ(decode_cp932(bytes), std::nullopt) << ::testing::PrintToString(bytes);
  }
  EXPECT_EQ(encode_cp932("\u6771\u00A5"), std::nullopt);
  EXPECT_EQ(encode_cp932("\xC3"), std::nullopt);          // ill-formed UTF-8
  EXPECT_EQ(encode_cp932("\xED\xA0\x80"), std::nullopt);  // encoded surrogate
}

// Compares every code point of the BMP (and a few astral ones) and every byte and byte pair with
// Python's cp932 codec, the reference for this code page.
TEST(Cp932, MatchesPythonCodecExhaustively) {
  if (std::system("python3 -c 'pass' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is absent";
  kivanto::testing::TempDir dir;
  const auto output = dir / "cp932.txt";
  const auto script = kivanto::testing::source_dir("tools/cp932_reference.py");
  const std::string command = "python3 '" + script.string() + "' '" + output.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  auto from_hex = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  };
  std::ifstream in(output);
  std::string line;
  std::size_t encodings = 0;
  std::size_t decodings = 0;
  std::size_t failures = 0;
  while (std::getline(in, line) && failures < 20) {
    std::istringstream fields(line);
    std::string kind, key, value;
    fields >> kind >> key >> value;
    const std::optional<std::string> expected =
        value == "-" ? std::nullopt : std::optional<std::string>(from_hex(value));
    if (kind == "E") {
      ++encodings;
      const auto code_point = static_cast<char32_t>(std::stoul(key, nullptr, 16));
      std::string utf8;
      append_utf8(utf8, code_point);
      const auto one = encode_cp932_char(code_point);
      const auto whole = encode_cp932(utf8);
      if (one != expected || whole != expected) {
        ++failures;
        ADD_FAILURE() << "encoding U+" << key << ": expected " << value;
      }
    } else if (kind == "D") {
      ++decodings;
      if (decode_cp932(from_hex(key)) != expected) {
        ++failures;
        ADD_FAILURE() << "decoding " << key << ": expected " << value;
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(encodings, 0x10000u - 0x800u + 6u);
  EXPECT_EQ(decodings, 256u + 65536u);
}

}  // namespace
}  // namespace kivanto::text
