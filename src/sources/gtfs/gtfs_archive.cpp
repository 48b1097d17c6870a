#include "sources/gtfs/gtfs_archive.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/hosts.hpp"
#include "core/query_url.hpp"
#include "core/route_token.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "network/transport.hpp"
#include "sources/gtfs/zip_archive.hpp"

namespace kivanto::gtfs::detail {
namespace {

[[noreturn]] void fail(const std::string& message) { throw ValidationError(message); }

// A name without the UTF-8 flag is in the archive's historical code page 437, as every ZIP tool
// writes it; decoding it keeps messages and case-insensitive comparisons in proper text.
std::optional<std::string> decode_cp437(std::string_view raw) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("ibm-437", &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  std::u16string units(raw.size() * 2 + 2, u'\0');
  const int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), raw.data(),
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
  const bool ascii =
      std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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

namespace {

std::vector<GtfsMember> select_and_extract(std::string_view raw, ReleaseInflated release, const StagedReading* staged) {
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

  // The largest tables are inflated first: when the archive's pages go as their entries are
  // out, the one moment the archive is wholly resident then holds only the largest table beside
  // it (and, when staged, the small ones inflated on the other thread meanwhile). The members
  // still come out in archive order.
  std::vector<GtfsMember> members;
  members.reserve(wanted.size());
  for (const Wanted& item : wanted) members.push_back({item.table, {}});
  std::vector<std::size_t> order(wanted.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return wanted[a].entry->uncompressed_size > wanted[b].entry->uncompressed_size;
  });
  // One flag a byte, so that the two threads never write the same word.
  std::vector<char> done(wanted.size(), 0);
  const auto extract = [&](std::size_t at) {
    archive->extract_into(*wanted[at].entry, MAX_GTFS_MEMBER_BYTES, members[at].bytes);
    done[at] = 1;
    if (release == ReleaseInflated::yes) archive->release_data(*wanted[at].entry);
  };
  // Each thread stops at its first entry that cannot be extracted.
  const auto extract_all = [&](std::span<const std::size_t> positions,
                               const std::function<void(std::size_t, GtfsMember&)>* hand_over) {
    try {
      for (const std::size_t at : positions) {
        extract(at);
        if (hand_over != nullptr && *hand_over) (*hand_over)(at, members[at]);
      }
      return true;
    } catch (const ZipError&) {
      return false;
    }
  };
  bool extracted = true;
  if (staged != nullptr && !order.empty()) {
    // The small tables come out beside the largest: they are a few per cent of it, and their
    // archive pages go as they are out, so the peak grows by little while the wait for them goes.
    bool rest = true;
    std::mutex settled_mutex;
    std::condition_variable settled_changed;
    bool largest_settled = false;
    {
      std::jthread others([&] {
        rest = extract_all(std::span<const std::size_t>(order).subspan(1), &staged->inflated);
        if (!rest || !staged->others_done) return;
        std::unique_lock lock(settled_mutex);
        settled_changed.wait(lock, [&] { return largest_settled; });
        lock.unlock();
        staged->others_done();
      });
      extracted = extract_all(std::span<const std::size_t>(order).first(1), &staged->largest);
      {
        const std::lock_guard lock(settled_mutex);
        largest_settled = true;
      }
      settled_changed.notify_all();
      if (extracted && staged->beside_others) staged->beside_others();
    }
    extracted = extracted && rest;
  } else {
    extracted = extract_all(order, nullptr);
  }
  if (!extracted) {
    // The entry named is the first in archive order that cannot be extracted, as when they are
    // taken in that order.
    for (std::size_t at = 0; at < wanted.size(); ++at) {
      if (done[at] != 0) continue;
      try {
        extract(at);
      } catch (const ZipError&) {
        fail("cannot safely extract " + member_name(*wanted[at].entry));
      }
    }
  }
  return members;
}

}  // namespace

std::vector<GtfsMember> safe_gtfs_members(std::string_view raw, ReleaseInflated release) {
  return select_and_extract(raw, release, nullptr);
}

std::vector<GtfsMember> safe_gtfs_members_staged(std::string_view raw, ReleaseInflated release,
                                                 const StagedReading& reading) {
  return select_and_extract(raw, release, &reading);
}

// --- Reading the archive: a local file or a download ----------------------------------------

namespace {

bool is_download(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  return text::ascii_iequals(scheme, "http") || text::ascii_iequals(scheme, "https");
}

std::string read_local_zip(const std::filesystem::path& path) {
  // read_file judges the size the file system reports before reading, so an oversized file never
  // reaches memory, and refuses a FIFO or a device before a byte is read.
  try {
    return read_file(path, static_cast<std::size_t>(MAX_GTFS_ZIP_BYTES));
  } catch (const OsError& failure) {
    if (failure.error_number() == EFBIG) throw ValidationError("GTFS ZIP is too large");
    throw ProviderError("cannot read GTFS ZIP " + path.string() + ": " + failure.description());
  }
}

bool is_odpt_file_redirect(std::string_view from, std::string_view to, const std::string& host,
                           const std::optional<std::string>& token) {
  const std::optional<url::SplitUrl> source = url::split_url(from);
  if (!source || source->hostname() != host || !source->path.starts_with("/api/v4/files/")) return false;
  const std::string target = text::ascii_lower(to);
  if (target.find("consumerkey") != std::string::npos) return false;
  if (token && !token->empty()) {
    if (to.find(*token) != std::string_view::npos || to.find(url::form_encode(*token)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

class OdptFileRedirect : public RedirectPermit {
 public:
  OdptFileRedirect(std::string host, std::optional<std::string> token)
      : host_(std::move(host)), token_(std::move(token)) {}
  bool permits(std::string_view from, std::string_view to) const override {
    return is_odpt_file_redirect(from, to, host_, token_);
  }

 private:
  std::string host_;
  std::optional<std::string> token_;
};

std::string download_zip(std::string_view address, HttpTransport& transport, int timeout,
                         const std::optional<std::string>& token) {
  std::string url = strict::validate_https_url(address, "GTFS feed URL");
  const std::optional<url::SplitUrl> split = url::split_url(url);
  const std::string host = split ? split->hostname() : std::string();
  if (host == hosts::ODPT_AUTH_API) {
    if (!token || !is_usable_token(*token)) {
      throw ProviderError("authenticated ODPT GTFS requires a token");
    }
    if (!split->query.empty()) {
      url += '&';
    } else if (!split->has_query) {
      url += '?';
    }
    strict::register_secret(*token);
    url += form_encode_parameters({{"acl:consumerKey", *token}});
  }

  const bool odpt_host = host == hosts::ODPT_AUTH_API || host == hosts::ODPT_PUBLIC_API;
  HttpRequest request(url, timeout);
  if (!odpt_host && host != hosts::GTFS_REPOSITORY) return transport.get_bytes(request);
  // Pinned to the official host, so that a redirect elsewhere fails inside the transport.
  request.maximum_bytes = MAX_GTFS_ZIP_BYTES;
  request.permitted_hosts = std::set<std::string>{host};
  if (odpt_host) {
    // The ODPT file API answers a download with a redirect to the file's short-lived storage
    // address on another host. Exactly that hop is followed: from the file path of the ODPT host, to
    // a target that carries neither the token nor a key parameter.
    request.permit_redirect = std::make_shared<OdptFileRedirect>(host, token);
  }
  return transport.get_bytes(request);
}

}  // namespace

std::string read_gtfs_zip_bytes(const GtfsSource& source, HttpTransport& transport, int timeout,
                                const std::optional<std::string>& token) {
  std::string bytes;
  if (const auto* given = std::get_if<ZipBytes>(&source)) {
    bytes = given->bytes;
  } else if (const auto* text = std::get_if<std::string>(&source)) {
    bytes = is_download(*text) ? download_zip(*text, transport, timeout, token)
                               : read_local_zip(std::filesystem::path(*text));
  } else {
    bytes = read_local_zip(std::get<std::filesystem::path>(source));
  }
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(MAX_GTFS_ZIP_BYTES)) {
    throw ValidationError("GTFS ZIP is empty or too large");
  }
  return bytes;
}

}  // namespace kivanto::gtfs::detail
