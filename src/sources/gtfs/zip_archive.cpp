#include "sources/gtfs/zip_archive.hpp"

#include <libdeflate.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace kivanto::gtfs {
namespace {

constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t MAX_COMMENT = 0xffff;

std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | (static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16);
}

// The end record is searched backwards over at most its size plus the longest comment, and a
// candidate counts only when its comment reaches exactly to the end of the archive: a signature
// that happens to appear inside a comment, or trailing bytes after the record, are not taken.
std::size_t find_end_record(std::string_view bytes) {
  if (bytes.size() < END_RECORD_SIZE) throw ZipError("archive is shorter than an end record");
  const std::size_t last = bytes.size() - END_RECORD_SIZE;
  const std::size_t first = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (u32(bytes, at) != END_SIGNATURE) continue;
    if (at + END_RECORD_SIZE + u16(bytes, at + 20) == bytes.size()) return at;
  }
  throw ZipError("no end of central directory record");
}

// A table of tens of megabytes is written once, right after it is allocated; with 4 KiB pages
// the page faults of that first write cost several times the inflate itself. Where the system
// offers huge pages on request, the buffer's aligned interior asks for them before it is touched.
void prefer_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (size < 2 * huge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// The first write to a fresh page makes the system clear it, and for a table of tens of megabytes
// that clearing costs as much as the inflate itself when it happens in the inflating thread. The
// pages of a large buffer are therefore first written by several threads at once.
void touch_in_parallel(char* data, std::size_t size) {
  constexpr std::size_t LARGE = std::size_t{8} << 20;
  constexpr std::size_t PAGE = 4096;
  const unsigned threads = std::min(std::thread::hardware_concurrency(), 8U);
  if (size < LARGE || threads < 2) return;
  std::vector<std::jthread> workers;
  workers.reserve(threads);
  for (unsigned part = 0; part < threads; ++part) {
    const std::size_t begin = size * part / threads;
    const std::size_t end = size * (part + 1) / threads;
    workers.emplace_back([data, begin, end] {
      for (std::size_t at = begin; at < end; at += PAGE) data[at] = 0;
    });
  }
}

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes) : bytes_(bytes) {
  const std::size_t end = find_end_record(bytes);
  const std::uint16_t disk = u16(bytes, end + 4);
  const std::uint16_t directory_disk = u16(bytes, end + 6);
  const std::uint16_t disk_entries = u16(bytes, end + 8);
  const std::uint16_t total_entries = u16(bytes, end + 10);
  const std::uint32_t directory_size = u32(bytes, end + 12);
  const std::uint32_t directory_offset = u32(bytes, end + 16);
  if (end >= ZIP64_LOCATOR_SIZE && u32(bytes, end - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE) {
    throw ZipError("ZIP64 archives are not supported");
  }
  if (disk == 0xffff || directory_disk == 0xffff || disk_entries == 0xffff || total_entries == 0xffff ||
      directory_size == 0xffffffffU || directory_offset == 0xffffffffU) {
    throw ZipError("ZIP64 archives are not supported");
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != total_entries) {
    throw ZipError("multi-disk archives are not supported");
  }
  // The directory must sit directly before the end record; anything else means prepended data
  // or a forged offset, and every local offset would then be read against the wrong base.
  if (static_cast<std::uint64_t>(directory_offset) + directory_size != end) {
    throw ZipError("central directory does not end at the end record");
  }
  directory_offset_ = directory_offset;

  // Each record takes at least 46 bytes, so the directory's own size bounds the reservation.
  entries_.reserve(std::min<std::size_t>(total_entries, directory_size / CENTRAL_HEADER_SIZE));
  std::size_t at = directory_offset;
  for (std::size_t index = 0; index < total_entries; ++index) {
    if (end - at < CENTRAL_HEADER_SIZE || u32(bytes, at) != CENTRAL_HEADER_SIGNATURE) {
      throw ZipError("central directory record is truncated or damaged");
    }
    ZipEntry entry;
    entry.flags = u16(bytes, at + 8);
    entry.method = u16(bytes, at + 10);
    entry.crc32 = u32(bytes, at + 16);
    entry.compressed_size = u32(bytes, at + 20);
    entry.uncompressed_size = u32(bytes, at + 24);
    const std::size_t name_length = u16(bytes, at + 28);
    const std::size_t extra_length = u16(bytes, at + 30);
    const std::size_t comment_length = u16(bytes, at + 32);
    const std::uint16_t start_disk = u16(bytes, at + 34);
    entry.local_header_offset = u32(bytes, at + 42);
    const std::size_t record_size = CENTRAL_HEADER_SIZE + name_length + extra_length + comment_length;
    if (end - at < record_size) throw ZipError("central directory record is truncated");
    if (entry.compressed_size == 0xffffffffU || entry.uncompressed_size == 0xffffffffU ||
        entry.local_header_offset == 0xffffffffU || start_disk == 0xffff) {
      throw ZipError("ZIP64 entries are not supported");
    }
    if (start_disk != 0) throw ZipError("multi-disk archives are not supported");
    if (static_cast<std::uint64_t>(entry.local_header_offset) + LOCAL_HEADER_SIZE > directory_offset_) {
      throw ZipError("local header lies outside the archive data");
    }
    entry.name.assign(bytes.substr(at + CENTRAL_HEADER_SIZE, name_length));
    entries_.push_back(std::move(entry));
    at += record_size;
  }
  if (at != end) throw ZipError("central directory size does not match its records");
}

std::string ZipArchive::extract(const ZipEntry& entry, std::size_t max_bytes) const {
  std::string out;
  extract_into(entry, max_bytes, out);
  return out;
}

void ZipArchive::extract_into(const ZipEntry& entry, std::size_t max_bytes, std::string& out) const {
  if (entry.uncompressed_size > max_bytes) throw ZipError("entry is larger than allowed");
  if ((entry.flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_STRONG_ENCRYPTION)) != 0) {
    throw ZipError("entry is encrypted");
  }
  const std::size_t offset = entry.local_header_offset;
  if (offset > directory_offset_ || directory_offset_ - offset < LOCAL_HEADER_SIZE ||
      u32(bytes_, offset) != LOCAL_HEADER_SIGNATURE) {
    throw ZipError("local header is missing");
  }
  const std::uint16_t local_flags = u16(bytes_, offset + 6);
  const std::uint16_t local_method = u16(bytes_, offset + 8);
  const std::uint32_t local_crc = u32(bytes_, offset + 14);
  const std::uint32_t local_compressed = u32(bytes_, offset + 18);
  const std::uint32_t local_uncompressed = u32(bytes_, offset + 22);
  const std::size_t name_length = u16(bytes_, offset + 26);
  const std::size_t extra_length = u16(bytes_, offset + 28);
  const std::size_t available = directory_offset_ - offset - LOCAL_HEADER_SIZE;
  if (available < name_length + extra_length) throw ZipError("local header is truncated");
  // The local header must describe the same entry: otherwise two readers of this archive could
  // see different files under one name.
  if (bytes_.substr(offset + LOCAL_HEADER_SIZE, name_length) != entry.name) {
    throw ZipError("local header names a different entry");
  }
  if (local_method != entry.method ||
      (local_flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_STRONG_ENCRYPTION | ZIP_FLAG_DATA_DESCRIPTOR)) !=
          (entry.flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_STRONG_ENCRYPTION | ZIP_FLAG_DATA_DESCRIPTOR))) {
    throw ZipError("local header disagrees with the central directory");
  }
  // With a data descriptor the local fields may be zero (written before the data was known);
  // whatever is written there must still agree.
  const bool deferred = (entry.flags & ZIP_FLAG_DATA_DESCRIPTOR) != 0;
  const auto agrees = [deferred](std::uint32_t local, std::uint32_t central) {
    return local == central || (deferred && local == 0);
  };
  if (!agrees(local_crc, entry.crc32) || !agrees(local_compressed, entry.compressed_size) ||
      !agrees(local_uncompressed, entry.uncompressed_size)) {
    throw ZipError("local header disagrees with the central directory");
  }
  if (available - name_length - extra_length < entry.compressed_size) {
    throw ZipError("entry data runs past the archive data");
  }
  const std::string_view data =
      bytes_.substr(offset + LOCAL_HEADER_SIZE + name_length + extra_length, entry.compressed_size);

  const std::size_t start = out.size();
  if (out.capacity() < start + entry.uncompressed_size) {
    out.reserve(start + entry.uncompressed_size);
    prefer_huge_pages(out.data() + start, out.capacity() - start);
    touch_in_parallel(out.data() + start, entry.uncompressed_size);
  }
  out.resize(start + entry.uncompressed_size);
  char* const target = out.data() + start;
  try {
    if (entry.method == ZIP_METHOD_STORED) {
      if (entry.compressed_size != entry.uncompressed_size) {
        throw ZipError("stored entry sizes differ");
      }
      std::copy(data.begin(), data.end(), target);
    } else if (entry.method == ZIP_METHOD_DEFLATE) {
      // The whole stream and its declared size are at hand, so one whole-buffer call inflates
      // straight into the final buffer; it reports an overflow of the declared size apart from
      // damage, and where the stream ended in both buffers.
      const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
          libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
      if (inflater == nullptr) throw ZipError("cannot start inflate");
      std::size_t consumed = 0;
      std::size_t produced = 0;
      const libdeflate_result status = libdeflate_deflate_decompress_ex(
          inflater.get(), data.data(), data.size(), target, entry.uncompressed_size, &consumed, &produced);
      if (status == LIBDEFLATE_INSUFFICIENT_SPACE) throw ZipError("entry data is longer than declared");
      // A stream that only ends by reading past its input is as truncated as one that never ends.
      if (status != LIBDEFLATE_SUCCESS || consumed > data.size()) {
        throw ZipError("entry data is damaged or truncated");
      }
      if (produced != entry.uncompressed_size) throw ZipError("entry data is shorter than declared");
      if (consumed != data.size()) throw ZipError("entry data has bytes after the compressed stream");
    } else {
      throw ZipError("unsupported compression method " + std::to_string(entry.method));
    }
    if (libdeflate_crc32(0, target, entry.uncompressed_size) != entry.crc32) throw ZipError("CRC-32 mismatch");
  } catch (...) {
    out.resize(start);
    throw;
  }
}

void ZipArchive::release_data([[maybe_unused]] const ZipEntry& entry) const noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  // The same bounds extract_into checks; an entry that fails them has nothing to give back.
  const std::size_t offset = entry.local_header_offset;
  if (offset > directory_offset_ || directory_offset_ - offset < LOCAL_HEADER_SIZE) return;
  const std::size_t begin = offset + LOCAL_HEADER_SIZE + u16(bytes_, offset + 26) + u16(bytes_, offset + 28);
  if (begin > directory_offset_ || directory_offset_ - begin < entry.compressed_size) return;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto first = reinterpret_cast<std::uintptr_t>(bytes_.data() + begin);
  const auto from = (first + page - 1) & ~(page - 1);
  const auto to = (first + entry.compressed_size) & ~(page - 1);
  // Only pages wholly inside the entry's data: their neighbours may hold other entries' headers.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}

}  // namespace kivanto::gtfs
