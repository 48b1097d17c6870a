#include "core/unicode_tables.hpp"

#include <algorithm>
#include <iterator>

#include "core/text.hpp"
#include "core/utf8_replace.hpp"

namespace kivanto::text::tables {

namespace {

struct CaseFolding {
  char32_t from;
  char32_t to[3];  // unused places are 0
};

#include "core/unicode_tables_data.inc"

static_assert(std::is_sorted(std::begin(kCaseFoldings), std::end(kCaseFoldings),
                             [](const CaseFolding& a, const CaseFolding& b) { return a.from < b.from; }));
static_assert(std::is_sorted(std::begin(kDigitZeros), std::end(kDigitZeros)));

}  // namespace

std::string case_fold(std::string_view utf8) {
  const std::string valid = utf8_with_replacement(utf8);
  const std::optional<std::u32string> code_points = decode_utf8(valid);
  std::string out;
  out.reserve(valid.size());
  for (const char32_t c : code_points.value_or(std::u32string())) {
    const auto* found = std::lower_bound(std::begin(kCaseFoldings), std::end(kCaseFoldings), c,
                                         [](const CaseFolding& entry, char32_t value) { return entry.from < value; });
    if (found == std::end(kCaseFoldings) || found->from != c) {
      append_utf8(out, c);
      continue;
    }
    for (const char32_t to : found->to)
      if (to != 0) append_utf8(out, to);
  }
  return out;
}

std::optional<int> decimal_digit_value(char32_t code_point) {
  const auto* after = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), code_point);
  if (after == std::begin(kDigitZeros)) return std::nullopt;
  const char32_t zero = *(after - 1);
  if (code_point - zero > 9) return std::nullopt;
  return static_cast<int>(code_point - zero);
}

}  // namespace kivanto::text::tables

#if defined(KIVANTO_WITHOUT_ICU)
namespace kivanto::text {

std::string case_fold(std::string_view utf8) { return tables::case_fold(utf8); }
std::optional<int> decimal_digit_value(char32_t code_point) { return tables::decimal_digit_value(code_point); }

}  // namespace kivanto::text
#endif
