// The text helpers that need ICU's Unicode data (case folding, decimal digits of every script);
// everything else in text.hpp is plain C++ (text.cpp).
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdint>
#include <stdexcept>

#include "core/text.hpp"

namespace kivanto::text {

std::string case_fold(std::string_view utf8) {
  // ICU turns ill-formed bytes into U+FFFD; callers are expected to have validated the text.
  // Its lengths are 32-bit, so a larger text must not wrap into a negative one.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("text too long for case folding");
  }
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<int> decimal_digit_value(char32_t code_point) {
  if (code_point > 0x10FFFF) return std::nullopt;
  const auto c = static_cast<UChar32>(code_point);
  if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
  const int32_t value = u_charDigitValue(c);
  if (value < 0 || value > 9) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace kivanto::text
