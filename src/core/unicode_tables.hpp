#pragma once
// Case folding and decimal digit values from tables generated from ICU
// (tools/gen_unicode_tables.cpp), for a build without ICU: compiled with KIVANTO_WITHOUT_ICU,
// unicode_tables.cpp also defines text::case_fold and text::decimal_digit_value on them (and
// text_icu.cpp is left out). tools/windows-tests.sh builds the updater's Windows units that way.
// Every build has the tables, so the core tests hold them against ICU for every code point.

#include <optional>
#include <string>
#include <string_view>

namespace kivanto::text::tables {

// As text::case_fold: full Unicode case folding of valid UTF-8; an ill-formed byte sequence
// becomes U+FFFD, as ICU reads it.
std::string case_fold(std::string_view utf8);

// As text::decimal_digit_value.
std::optional<int> decimal_digit_value(char32_t code_point);

}  // namespace kivanto::text::tables
