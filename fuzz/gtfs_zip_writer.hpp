#pragma once
// A stored (uncompressed) ZIP of named members, so that the feed targets can write a feed as
// plain text and still reach the feed code through the archive reader production uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

namespace kivanto::fuzzing {

inline void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  std::string directory;
  for (const auto& [name, data] : members) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0x00210000);  // 1980-01-01 00:00
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0x00210000);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// Members written as text: each starts at a line "@@ <name>" and runs to the next such line
// (its final line feed belongs to the member); anything before the first is ignored.
inline std::vector<std::pair<std::string, std::string>> text_members(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> members;
  std::size_t at = text.starts_with("@@ ") ? 0 : text.find("\n@@ ");
  if (at == std::string_view::npos) return members;
  if (at != 0) ++at;
  while (at < text.size()) {
    const std::size_t name_end = text.find('\n', at);
    const std::string name(
        text.substr(at + 3, name_end == std::string_view::npos ? std::string_view::npos : name_end - at - 3));
    if (name_end == std::string_view::npos) {
      members.emplace_back(name, std::string());
      break;
    }
    const std::size_t next = text.find("\n@@ ", name_end);
    const std::size_t data_end = next == std::string_view::npos ? text.size() : next + 1;
    members.emplace_back(name, std::string(text.substr(name_end + 1, data_end - name_end - 1)));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return members;
}

}  // namespace kivanto::fuzzing
