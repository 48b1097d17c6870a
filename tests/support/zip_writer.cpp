#include "support/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "support/test_support.hpp"

namespace kivanto::testing {
namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

}  // namespace

std::string raw_deflate(const std::string& bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string make_zip(const std::vector<ZipWriterEntry>& entries, const std::string& comment) {
  std::string archive;
  std::string directory;
  for (const ZipWriterEntry& entry : entries) {
    const std::uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);
    const std::string data =
        entry.compressed ? *entry.compressed : (entry.deflate ? raw_deflate(entry.data) : entry.data);
    const std::uint32_t crc = entry.crc32.value_or(static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    const std::uint32_t compressed = entry.compressed_size.value_or(static_cast<std::uint32_t>(data.size()));
    const std::uint32_t uncompressed = entry.uncompressed_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    const std::uint16_t flags = entry.flags.value_or(entry.data_descriptor ? 0x08 : 0);
    const bool streamed = entry.data_descriptor;
    const std::string& local_name = entry.local_name ? *entry.local_name : entry.name;
    const auto offset = static_cast<std::uint32_t>(archive.size());

    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, flags);
    put16(archive, method);
    put16(archive, 0);
    put16(archive, 0x21);
    put32(archive, streamed ? 0 : crc);
    put32(archive, streamed ? 0 : compressed);
    put32(archive, streamed ? 0 : uncompressed);
    put16(archive, static_cast<std::uint32_t>(local_name.size()));
    put16(archive, 0);
    archive += local_name;
    archive += data;
    if (streamed) {
      put32(archive, 0x08074b50);
      put32(archive, crc);
      put32(archive, compressed);
      put32(archive, uncompressed);
    }

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, compressed);
    put32(directory, uncompressed);
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += entry.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directory_offset);
  put16(archive, static_cast<std::uint32_t>(comment.size()));
  archive += comment;
  return archive;
}

std::string zip_folder(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<ZipWriterEntry> entries;
  for (const auto& file : files) {
    ZipWriterEntry entry;
    entry.name = prefix + file.filename().string();
    entry.data = read_bytes(file);
    entries.push_back(std::move(entry));
  }
  return make_zip(entries);
}

}  // namespace kivanto::testing
