#pragma once
// A tiny ZIP writer for tests: stored or deflated entries, with every header field open to
// overriding so that tests can build the damaged and hostile archives a reader must refuse.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivanto::testing {

struct ZipWriterEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  // Overrides of what is written; unset fields are computed from name and data.
  std::optional<std::uint16_t> flags;
  std::optional<std::uint16_t> method;
  std::optional<std::uint32_t> crc32;
  std::optional<std::uint32_t> compressed_size;
  std::optional<std::uint32_t> uncompressed_size;
  std::optional<std::string> compressed;  // the entry's data bytes as written
  std::optional<std::string> local_name;  // the name in the local header only
  // Streamed form: flag bit 3, zero CRC and sizes in the local header, a data descriptor after.
  bool data_descriptor = false;
};

// The archive bytes: local headers and data in order, then the central directory and its end.
std::string make_zip(const std::vector<ZipWriterEntry>& entries, const std::string& comment = "");

// Raw deflate (no zlib header) of the bytes.
std::string raw_deflate(const std::string& bytes);

// Every regular file of a folder, sorted by name, each stored as prefix + file name.
std::string zip_folder(const std::filesystem::path& folder, const std::string& prefix = "");

}  // namespace kivanto::testing
