#pragma once
// UUIDs in the usual written forms, read strictly and written canonically (the GTFS Data
// Repository names a download by one).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivanto {

namespace uuid {

using Bytes = std::array<std::uint8_t, 16>;

// Reads a UUID in the usual written forms: canonical 8-4-4-4-12, hyphens anywhere or none,
// either letter case, in braces, with a "urn:uuid:" prefix. std::nullopt otherwise.
std::optional<Bytes> parse(std::string_view text);

// Lower-case hexadecimal, 8-4-4-4-12.
std::string format(const Bytes& value);

// format(parse(text)) when it reads.
std::optional<std::string> canonical(std::string_view text);

}  // namespace uuid

}  // namespace kivanto
