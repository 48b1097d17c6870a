#pragma once
// The acceptance rule every page reader applies to fetched bytes before it tokenizes them, so
// that the catalogue and JR East readers refuse the same pages for the same reasons. Each reader
// names the page and throws its own error kind with the fault appended.
//
//   if (const auto fault = kivanto::html::page_fault(bytes, MAX_PAGE_BYTES)) {
//     throw SourceError(std::string(context) + " " + std::string(*fault));
//   }

#include <cstddef>
#include <optional>
#include <string_view>

namespace kivanto::html {

// What keeps the bytes from being read as a page: "is empty or too large" (empty or more than
// max_bytes), "is not UTF-8", "is not an HTML document" (no "<html" in any letter case within the
// first 4096 characters, or a NUL anywhere). Nothing when the page may be read.
std::optional<std::string_view> page_fault(std::string_view bytes, std::size_t max_bytes);

}  // namespace kivanto::html
