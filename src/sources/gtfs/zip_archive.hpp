#pragma once
// A small reader for ZIP archives held in memory. Feeds are untrusted, so the reader reports the
// central directory exactly as stored (raw names with any NUL kept, every flag bit, the declared
// sizes) and lets the caller judge it; extraction never writes more than the declared size and
// refuses any entry whose data does not decode to exactly that size and CRC-32.
//
// Only what GTFS archives need is supported: one disk, no ZIP64 (a feed is far below 4 GiB, so a
// ZIP64 record can only be an attempt to confuse the reader), methods stored and deflate.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace kivanto::gtfs {

// The archive or one entry cannot be read. what() names the structural fault in English for
// logs and tests; callers turn it into their own user-facing message.
class ZipError : public Error {
 public:
  explicit ZipError(const std::string& message) : Error(ErrorKind::zip, message) {}
};

inline constexpr std::uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t ZIP_FLAG_DATA_DESCRIPTOR = 0x0008;
inline constexpr std::uint16_t ZIP_FLAG_STRONG_ENCRYPTION = 0x0040;
inline constexpr std::uint16_t ZIP_FLAG_UTF8 = 0x0800;
inline constexpr std::uint16_t ZIP_METHOD_STORED = 0;
inline constexpr std::uint16_t ZIP_METHOD_DEFLATE = 8;

// One central-directory record, as stored.
struct ZipEntry {
  std::string name;  // raw bytes, embedded NUL kept
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
};

class ZipArchive {
 public:
  // Reads the central directory. The bytes are not copied and must outlive the archive.
  // ZipError when the end record cannot be found within its bounded search window, spans more
  // than one disk, uses ZIP64, or when any central record is truncated, overlaps the end record
  // or names a local header outside the data that precedes the directory.
  explicit ZipArchive(std::string_view bytes);

  // Entries in the order the directory stores them, duplicates included.
  const std::vector<ZipEntry>& entries() const noexcept { return entries_; }

  // The entry's data, exactly its declared uncompressed size with a matching CRC-32. ZipError
  // when the local header disagrees with the directory, the data lies outside the archive, the
  // method is neither stored nor deflate, the entry is encrypted, the stream is damaged, longer
  // or shorter than declared, or the CRC-32 differs. Never allocates more than the declared size;
  // an entry declared larger than max_bytes is refused before allocating.
  std::string extract(const ZipEntry& entry, std::size_t max_bytes) const;

  // Same, appending into `out` (which is grown by exactly the declared size first), so a caller
  // can gather several entries into one buffer.
  void extract_into(const ZipEntry& entry, std::size_t max_bytes, std::string& out) const;

  // Gives the whole memory pages that hold nothing but this entry's compressed data back to the
  // system; those bytes read as zeros afterwards. For an owner that keeps the archive's buffer
  // alive but will not extract the entry again, so that a large archive is not resident beside
  // everything inflated from it. Does nothing where the system offers no such call.
  void release_data(const ZipEntry& entry) const noexcept;

 private:
  std::string_view bytes_;
  std::size_t directory_offset_ = 0;  // local data must lie before this
  std::vector<ZipEntry> entries_;
};

}  // namespace kivanto::gtfs
