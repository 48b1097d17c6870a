#include "sources/gtfs/gtfs_archive.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "sources/gtfs/zip_archive.hpp"

namespace kivanto::gtfs::detail {
namespace {

[[noreturn]] void fail(const std::string& message) { throw ValidationError(message); }

// A name without the UTF-8 flag is in the archive's historical code page 437, as every ZIP tool
// writes it; decoding it keeps messages and case-insensitive comparisons in proper text.
std::optional<std::string> decode_cp437(std::string_view raw) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("ibm-437", &status),
                                                               &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  std::u16string units(raw.size() * 2 + 2, u'\0');
  const int32_t length =
      ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), raw.data(),
                    static_cast<int32_t>(raw.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  for (int32_t i = 0; i < length; ++i) {
    char32_t unit = units[static_cast<std::size_t>(i)];
    // Code page 437 has no characters outside the basic plane, so no pair can appear.
    text::append_utf8(out, unit);
  }
  return out;
}

std::string member_name(const ZipEntry& entry) {
  const bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return entry.name;
  if ((entry.flags & ZIP_FLAG_UTF8) != 0) {
    if (!text::is_valid_utf8(entry.name)) fail("GTFS feed is not a valid ZIP");
    return entry.name;
  }
  std::optional<std::string> decoded = decode_cp437(entry.name);
  if (!decoded) fail("GTFS feed is not a valid ZIP");
  return *decoded;
}

// The components that give the entry its place: empty and "." pieces dropped, so a//b.txt,
// a/./b.txt and a/b.txt all name the same file. Empty when the name is unsafe.
std::optional<std::vector<std::string_view>> safe_components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  // A name made only of separators and dots names nothing; a colon in the first component is a
  // drive letter or a stream name on the platforms that read it.
  if (parts.empty() || parts.front().find(':') != std::string_view::npos) return std::nullopt;
  return parts;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

std::vector<GtfsMember> safe_gtfs_members(std::string_view raw) {
  std::optional<ZipArchive> archive;
  try {
    archive.emplace(raw);
  } catch (const ZipError&) {
    fail("GTFS feed is not a valid ZIP");
  }
  const std::vector<ZipEntry>& entries = archive->entries();
  if (entries.empty() || entries.size() > MAX_GTFS_MEMBERS) fail("GTFS ZIP has an invalid member count");

  struct Wanted {
    const ZipEntry* entry;
    std::string table;
  };
  std::vector<Wanted> wanted;
  std::unordered_set<std::string> paths;
  std::unordered_set<std::string> base_names;
  std::uint64_t total = 0;
  for (const ZipEntry& entry : entries) {
    const std::string name = member_name(entry);
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
      fail("GTFS ZIP contains an unsafe member name");
    }
    const std::optional<std::vector<std::string_view>> parts = safe_components(name);
    if (!parts) fail("GTFS ZIP contains an unsafe member name");
    if (!paths.insert(text::case_fold(joined(*parts))).second) {
      fail("GTFS ZIP contains duplicate member names");
    }
    if ((entry.flags & ZIP_FLAG_ENCRYPTED) != 0) fail("encrypted GTFS ZIP members are not supported");
    if (entry.uncompressed_size > MAX_GTFS_MEMBER_BYTES) fail("GTFS ZIP member is too large");
    total += entry.uncompressed_size;
    if (total > MAX_GTFS_UNCOMPRESSED_BYTES) fail("GTFS ZIP expands beyond the safety limit");
    if (name.back() == '/') continue;
    std::string base = text::case_fold(parts->back());
    if (!base_names.insert(base).second) fail("GTFS ZIP contains duplicate table names");
    const auto known = std::find(std::begin(GTFS_KNOWN_TABLES), std::end(GTFS_KNOWN_TABLES), base);
    if (known != std::end(GTFS_KNOWN_TABLES)) wanted.push_back({&entry, std::string(*known)});
  }

  std::vector<GtfsMember> members;
  members.reserve(wanted.size());
  for (const Wanted& item : wanted) {
    GtfsMember member{item.table, {}};
    try {
      archive->extract_into(*item.entry, MAX_GTFS_MEMBER_BYTES, member.bytes);
    } catch (const ZipError&) {
      fail("cannot safely extract " + member_name(*item.entry));
    }
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace kivanto::gtfs::detail
