// The tables a build without ICU folds case and reads digits with must agree with ICU itself.
#include "core/unicode_tables.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace kivanto::text {
namespace {

TEST(UnicodeTables, AgreeWithIcuOnEveryCodePoint) {
  int differences = 0;
  // Counts every difference but prints only the first five, so that a badly wrong table does not
  // flood the log.
  const auto differ = [&differences](char32_t c, const char* what) {
    if (++differences <= 5) ADD_FAILURE() << what << " differs from ICU at U+" << std::hex << static_cast<unsigned>(c);
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (tables::decimal_digit_value(c) != decimal_digit_value(c)) differ(c, "the digit value");
    // Surrogates have no UTF-8 form to fold, so only their digit value is compared.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    append_utf8(one, c);
    if (tables::case_fold(one) != case_fold(one)) differ(c, "the case folding");
  }
  EXPECT_EQ(differences, 0);
  // One past the last code point must give no value instead of reading beyond the table.
  EXPECT_EQ(tables::decimal_digit_value(0x110000), std::nullopt);
}

TEST(UnicodeTables, FoldWholeTextsAsIcuDoes) {
  // Includes truncated and ill-formed UTF-8, where both implementations must produce the same
  // result.
  for (const std::string text : {"Straße ＡＢＣ ﬃ İstanbul \u212A", "", "ascii only", "\xE6\x9D", "a\xFF\xFE b",
                                 "\xF0\x9D\x90\x80\xED\xA0\x80"}) {
    EXPECT_EQ(tables::case_fold(text), case_fold(text)) << text;
  }
  // A literal result, so the check does not rest on ICU alone.
  EXPECT_EQ(tables::case_fold("Straße ﬃ"), "strasse ffi");
}

}  // namespace
}  // namespace kivanto::text
