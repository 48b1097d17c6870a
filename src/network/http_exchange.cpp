#include "network/http_exchange.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "network/transport.hpp"

namespace kivanto::network {
namespace {

using detail::NetworkFailure;

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl cannot be initialised");
    }
  });
}

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// curl_slist_append returns the grown list, or nullptr (leaving the list as it was) when it fails.
void append_line(CurlSlist& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) throw std::bad_alloc();
  static_cast<void>(list.release());
  list.reset(grown);
}

std::string curl_url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// libcurl parses the address again when it connects. Refuse any address on which its reading of
// scheme, host, port or user information differs from the splitter that the destination rule
// used, so that the host we checked is the host we contact.
CurlUrl parse_for_curl(const std::string& address) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    throw ProviderError("HTTP response URL is malformed");
  }
  const auto split = url::split_url(address);
  std::string host = curl_url_part(parsed.get(), CURLUPART_HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = curl_url_part(parsed.get(), CURLUPART_PORT);
  const bool agrees =
      split.has_value() && text::ascii_iequals(curl_url_part(parsed.get(), CURLUPART_SCHEME), "https") &&
      text::ascii_iequals(host, split->host) && (port.empty() || port == "443") &&
      curl_url_part(parsed.get(), CURLUPART_USER).empty() && curl_url_part(parsed.get(), CURLUPART_PASSWORD).empty();
  if (!agrees) throw ProviderError("HTTP response URL is malformed");
  return parsed;
}

// Body bytes kept in pieces of at most 1 MiB and joined once at the end, piece by piece, so the
// peak stays near the body's own size instead of the doubling growth of one string (which would
// peak near twice the limit while a large body comes in).
class PieceBuffer {
 public:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  std::size_t size() const { return size_; }

  // A body of announced length (checked against the limit) goes straight into one buffer of that
  // length: no piece grows by copying and nothing is joined at the end. The reservation is address
  // space only until the bytes arrive, so a server that announces much and sends little costs nothing.
  void expect(std::size_t length) {
    if (!pieces_.empty() || length <= kPiece) return;
    pieces_.emplace_back();
    pieces_.back().reserve(length);
  }

  void append(std::string_view data) {
    if (pieces_.size() == 1 && pieces_.front().capacity() > kPiece &&
        data.size() <= pieces_.front().capacity() - pieces_.front().size()) {
      pieces_.front().append(data);
      size_ += data.size();
      return;
    }
    while (!data.empty()) {
      if (pieces_.empty() || pieces_.back().size() >= kPiece) {
        pieces_.emplace_back();
        pieces_.back().reserve(std::min(kPiece, std::max<std::size_t>(data.size(), 4096)));
      }
      std::string& piece = pieces_.back();
      const std::size_t take = std::min(data.size(), kPiece - piece.size());
      if (piece.capacity() < piece.size() + take) piece.reserve(std::min(kPiece, 2 * (piece.size() + take)));
      piece.append(data.substr(0, take));
      data.remove_prefix(take);
      size_ += take;
    }
  }

  std::string take() {
    if (pieces_.size() == 1) return std::move(pieces_.front());
    std::string out;
    out.reserve(size_);
    for (auto& piece : pieces_) {
      out += piece;
      std::string().swap(piece);
    }
    return out;
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

// One request/response exchange: collects the final response's headers, checks them before any
// of the body is read, and takes the body in under the limit (decompressing on the fly, so that a
// small compressed body can never expand past the limit in memory).
class Exchange {
 public:
  explicit Exchange(std::int64_t maximum_bytes) : maximum_(maximum_bytes) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (inflating_) inflateEnd(&zstream_);
  }

  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Exchange*>(self)->on_header(std::string_view(data, size * count)) ? size * count : 0;
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Exchange*>(self)->on_body(std::string_view(data, size * count)) ? size * count : 0;
  }

  // What the exchange found, read after curl_easy_perform returns.
  std::optional<std::string> fatal;           // a ProviderError message; never retried
  std::optional<std::string> decode_failure;  // malformed or truncated gzip data
  bool headers_done = false;
  int status = 0;
  HttpHeaders headers;
  bool complete_by_length = false;
  PieceBuffer body;

  // Checks that need the whole body; true when the body is complete and acceptable.
  bool finish_ok(bool transfer_ok, NetworkFailure& failure) {
    if (!transfer_ok && !complete_by_length) return false;
    if (content_length_ && !chunked_ && raw_received_ < *content_length_) {
      failure = {CURLE_PARTIAL_FILE, true, "connection closed before the announced body was complete"};
      return false;
    }
    if (gzip_ && member_open_) {
      failure = {CURLE_BAD_CONTENT_ENCODING, true, "truncated gzip stream"};
      return false;
    }
    return true;
  }

 private:
  bool on_header(std::string_view line) {
    if (headers_done) return true;  // chunked trailers: not part of the checked headers
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.size() >= 5 && text.substr(0, 5) == "HTTP/") {
      headers.clear();
      status = 0;
      const auto space = text.find(' ');
      if (space != std::string_view::npos && text.size() >= space + 4 &&
          text::is_ascii_digits(text.substr(space + 1, 3))) {
        status = std::stoi(std::string(text.substr(space + 1, 3)));
      }
      return true;
    }
    if (text.empty()) {
      if (status >= 100 && status < 200) return true;  // an interim response; the real one follows
      headers_done = true;
      return on_headers_complete();
    }
    if ((text.front() == ' ' || text.front() == '\t') && !headers.empty()) {
      headers.back().second += " ";
      headers.back().second += text::trim_ascii(text);
      return true;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return true;
    headers.emplace_back(std::string(text.substr(0, colon)), std::string(text::trim_ascii(text.substr(colon + 1))));
    return true;
  }

  bool stop_with(std::string message) {
    fatal = std::move(message);
    return false;
  }

  bool on_headers_complete() {
    // Any final status but 200 ends the exchange here: its body is never read.
    if (status != 200) return false;
    if (const std::string* length = detail::find_header(headers, "Content-Length")) {
      const std::string_view value = text::trim_ascii(*length);
      if (!value.empty()) {
        const bool negative = value.front() == '-';
        const std::string_view digits = (value.front() == '-' || value.front() == '+') ? value.substr(1) : value;
        if (!text::is_ascii_digits(digits)) return stop_with("invalid Content-Length");
        const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
        if (negative && !significant.empty()) return stop_with("response is too large");
        if (significant.size() > 18) return stop_with("response is too large");
        const std::int64_t announced = significant.empty() ? 0 : std::stoll(std::string(significant));
        if (announced > maximum_) return stop_with("response is too large");
        content_length_ = announced;
      }
    }
    if (const std::string* te = detail::find_header(headers, "Transfer-Encoding")) {
      chunked_ = text::ascii_icontains(*te, "chunked");
    }
    std::string encoding;
    if (const std::string* value = detail::find_header(headers, "Content-Encoding")) {
      encoding = text::ascii_lower(text::trim_ascii(*value));
    }
    if (encoding == "gzip") {
      gzip_ = true;
      std::memset(&zstream_, 0, sizeof zstream_);
      if (inflateInit2(&zstream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
      inflating_ = true;
    } else if (!encoding.empty()) {
      // A header is the server's text: only a name that looks like an encoding is repeated.
      const bool plain = encoding.size() <= 16 && std::all_of(encoding.begin(), encoding.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                         });
      return stop_with(plain ? "unsupported HTTP Content-Encoding: " + encoding
                             : std::string("unsupported HTTP Content-Encoding"));
    }
    if (content_length_ && !chunked_) {
      if (*content_length_ == 0) {
        complete_by_length = true;
        return false;  // nothing to wait for; the server may keep the connection open
      }
      if (!gzip_) body.expect(static_cast<std::size_t>(*content_length_));
    }
    return true;
  }

  bool on_body(std::string_view data) {
    if (!headers_done || status != 200) return false;
    // libcurl is told to ignore Content-Length (so that we judge it ourselves), so the framing is
    // ours: take exactly the announced bytes and stop.
    if (content_length_ && !chunked_) {
      const auto remaining = static_cast<std::size_t>(*content_length_ - raw_received_);
      if (data.size() > remaining) data = data.substr(0, remaining);
    }
    raw_received_ += static_cast<std::int64_t>(data.size());
    if (raw_received_ > maximum_) return stop_with("response is too large");
    if (gzip_) {
      if (!inflate_chunk(data)) return false;
    } else {
      body.append(data);
    }
    if (static_cast<std::int64_t>(body.size()) > maximum_) return stop_with("response is too large");
    if (content_length_ && !chunked_ && raw_received_ == *content_length_) {
      complete_by_length = true;
      return false;
    }
    return true;
  }

  bool inflate_chunk(std::string_view data) {
    zstream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zstream_.avail_in = static_cast<uInt>(data.size());
    std::array<char, 65536> out{};
    while (zstream_.avail_in > 0 || member_open_) {
      if (!member_open_) {
        if (inflateReset(&zstream_) != Z_OK) throw std::bad_alloc();
        member_open_ = true;
      }
      const auto room = static_cast<std::int64_t>(maximum_) + 1 - static_cast<std::int64_t>(body.size());
      if (room <= 0) return stop_with("response is too large");
      const auto capacity = static_cast<uInt>(std::min<std::int64_t>(room, static_cast<std::int64_t>(out.size())));
      zstream_.next_out = reinterpret_cast<Bytef*>(out.data());
      zstream_.avail_out = capacity;
      const int result = inflate(&zstream_, Z_NO_FLUSH);
      const std::size_t produced = capacity - zstream_.avail_out;
      body.append(std::string_view(out.data(), produced));
      if (static_cast<std::int64_t>(body.size()) > maximum_) return stop_with("response is too large");
      if (result == Z_STREAM_END) {
        member_open_ = false;  // another member may follow
        continue;
      }
      if (result == Z_BUF_ERROR) break;  // needs more input
      if (result != Z_OK) {
        decode_failure = "malformed gzip data";
        return false;
      }
      if (zstream_.avail_in == 0 && zstream_.avail_out != 0) break;
    }
    return true;
  }

  std::int64_t maximum_;
  std::optional<std::int64_t> content_length_;
  bool chunked_ = false;
  bool gzip_ = false;
  bool inflating_ = false;
  bool member_open_ = false;
  std::int64_t raw_received_ = 0;
  z_stream zstream_{};
};

// When the last request to each paced host ended. Process-wide: the catalogue counts requests
// from this machine, not per transport object.
class HostPacing {
 public:
  static bool paced(std::string_view folded_host) { return folded_host == hosts::ODPT_CATALOG; }

  static void wait_before(std::string_view folded_host, const std::function<void(double)>* sleep) {
    if (!paced(folded_host)) return;
    double remaining = 0;
    {
      const std::lock_guard lock(mutex());
      if (const auto& ended = last_end(); ended) {
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - *ended;
        remaining = CATALOG_HOST_REQUEST_SPACING_SECONDS - since.count();
      }
    }
    if (remaining <= 0) return;
    if (sleep != nullptr && *sleep) {
      (*sleep)(remaining);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
    }
  }

  static void ended(std::string_view folded_host) {
    if (!paced(folded_host)) return;
    const std::lock_guard lock(mutex());
    last_end() = std::chrono::steady_clock::now();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::optional<std::chrono::steady_clock::time_point>& last_end() {
    static std::optional<std::chrono::steady_clock::time_point> instance;
    return instance;
  }
};

// Marks the end of a request to a paced host however the hop ends (a refusal throws).
class RequestEnd {
 public:
  explicit RequestEnd(std::string host) : host_(std::move(host)) {}
  RequestEnd(const RequestEnd&) = delete;
  RequestEnd& operator=(const RequestEnd&) = delete;
  ~RequestEnd() { HostPacing::ended(host_); }

 private:
  std::string host_;
};

CURLcode add_extra_trust(CURL*, void* ssl_context, void* path) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store == nullptr || X509_STORE_load_file(store, static_cast<const char*>(path)) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// The trust anchors of every connection, read once per process and set of sources instead of once
// a connection: the system bundle is about 150 certificates, whose reading takes tens of
// milliseconds each time. A store is built as libcurl builds its own (the file, then the hashed
// directory looked up as needed, and libcurl's flags), and a file that changes (size or time)
// is read again. A source that cannot be read is left to libcurl, so that its failure reads as it
// always did.
struct TrustSources {
  std::string file;   // a bundle; empty for none
  std::string dir;    // a hashed directory; empty for none
  std::string extra;  // one more authority trusted for these connections only; empty for none
  bool operator<(const TrustSources& other) const {
    return std::tie(file, dir, extra) < std::tie(other.file, other.dir, other.extra);
  }
};

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// Size and modification time of a file (both -1 for no file), or nullopt when it is not one.
std::optional<std::pair<std::int64_t, std::int64_t>> file_stamp(const std::string& path) {
  if (path.empty()) return std::pair<std::int64_t, std::int64_t>{-1, -1};
  std::error_code error;
  const std::filesystem::path at(path);
  if (!std::filesystem::is_regular_file(at, error) || error) return std::nullopt;
  const auto size = std::filesystem::file_size(at, error);
  if (error) return std::nullopt;
  const auto written = std::filesystem::last_write_time(at, error);
  if (error) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(size),
                                               static_cast<std::int64_t>(written.time_since_epoch().count())};
}

// A new reference to the shared store of these sources, or nullptr when one of them cannot be read.
X509_STORE* shared_trust_store(const TrustSources& sources) {
  struct Cached {
    std::unique_ptr<X509_STORE, X509StoreDeleter> store;
    std::pair<std::int64_t, std::int64_t> file_stamp;
    std::pair<std::int64_t, std::int64_t> extra_stamp;
  };
  static std::mutex mutex;
  static std::map<TrustSources, Cached> stores;
#if defined(_WIN32)
  // libcurl there may trust the system's own store besides any file: left to it.
  return nullptr;
#endif
  // Without a bundle libcurl may fall back on stores of its own: left to it as well.
  if (sources.file.empty()) return nullptr;
  const auto file = file_stamp(sources.file);
  const auto extra = file_stamp(sources.extra);
  if (!file || !extra) return nullptr;
  const std::lock_guard lock(mutex);
  auto found = stores.find(sources);
  if (found == stores.end() || found->second.file_stamp != *file || found->second.extra_stamp != *extra) {
    std::unique_ptr<X509_STORE, X509StoreDeleter> store(X509_STORE_new());
    if (!store) return nullptr;
    if (X509_STORE_load_file(store.get(), sources.file.c_str()) != 1) return nullptr;
    if (!sources.dir.empty() && X509_STORE_load_path(store.get(), sources.dir.c_str()) != 1) return nullptr;
    if (!sources.extra.empty() && X509_STORE_load_file(store.get(), sources.extra.c_str()) != 1) return nullptr;
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    Cached cached{std::move(store), *file, *extra};
    found = stores.insert_or_assign(sources, std::move(cached)).first;
  }
  X509_STORE* store = found->second.store.get();
  if (X509_STORE_up_ref(store) != 1) return nullptr;
  return store;
}

// Each context that libcurl makes takes a reference of its own; the caller keeps and drops its own.
CURLcode use_shared_trust(CURL*, void* ssl_context, void* store) {
  if (X509_STORE_up_ref(static_cast<X509_STORE*>(store)) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// libcurl's own bundle and directory, used when the environment names none.
const TrustSources& built_in_trust() {
  static const TrustSources sources = [] {
    TrustSources found;
    CurlEasy probe(curl_easy_init());
    char* file = nullptr;
    char* dir = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr)
      found.file = file;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &dir) == CURLE_OK && dir != nullptr) found.dir = dir;
    return found;
  }();
  return sources;
}

}  // namespace

namespace detail {

std::string fold_host(std::string_view host) {
  return text::is_valid_utf8(host) ? text::case_fold(host) : text::ascii_lower(host);
}

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

void validate_http_destination(std::string_view url, const std::optional<std::set<std::string>>& allowed_hosts,
                               std::string_view name_url) {
  const auto split = url::split_url(url);
  if (!split) throw ProviderError("HTTP response URL is malformed");
  const url::Port port = split->port();
  if (port.present && !port.valid) throw ProviderError("HTTP response URL is malformed");
  const std::string host = fold_host(split->host);
  const bool permitted = text::ascii_iequals(split->scheme, "https") && !host.empty() &&
                         (!port.present || port.value == 443) && !split->has_userinfo() &&
                         !split->password.has_value() && (!allowed_hosts || allowed_hosts->count(host) != 0);
  if (!permitted) {
    throw ProviderError("HTTP redirect left the permitted HTTPS origin for " + strict::redact_url(name_url));
  }
}

}  // namespace detail

namespace {

using Milliseconds = std::chrono::milliseconds;

// Where one attempt stands between its hops.
struct AttemptState {
  std::string current;                           // the address of the next hop
  std::optional<std::set<std::string>> allowed;  // the hosts still permitted
  bool left_pin = false;                         // a trusted redirect to another host was followed
  Milliseconds budget{0};                        // network time left to the attempt
};

// What curl_easy_perform said of one hop; the response itself is in the Exchange.
struct HopTransfer {
  CURLcode result = CURLE_OK;
  std::string description;  // libcurl's error buffer: for classification only
};

// Sends one hop's request and takes in its response under the limit, counting the time it took
// against the attempt's budget.
HopTransfer send_request(CURLU* address, Exchange& exchange, int timeout_seconds, const ConnectionOverrides& overrides,
                         Milliseconds& budget) {
  const auto hop_start = std::chrono::steady_clock::now();
  CurlEasy easy(curl_easy_init());
  if (!easy) throw std::bad_alloc();
  CURL* handle = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_text{};

  CurlSlist request_headers;
  for (const char* line : {"Accept-Encoding: gzip", "Accept:"}) append_line(request_headers, line);
  CurlSlist connect_to;
  for (const auto& entry : overrides.connect_to) append_line(connect_to, entry.c_str());

  const long timeout = timeout_seconds;
  curl_easy_setopt(handle, CURLOPT_CURLU, address);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is judged here instead
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(handle, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);  // judged and framed by Exchange
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, HTTP_USER_AGENT);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, request_headers.get());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min<Milliseconds>(std::chrono::seconds(timeout), budget).count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeout);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::header_callback);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::write_callback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  if (connect_to) {
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  }
  // The system trust store, or the one the environment names the way OpenSSL's own default paths
  // read it (SSL_CERT_FILE / SSL_CERT_DIR), so an administrator can point every TLS client of
  // the machine at a company or test authority.
  TrustSources trust = built_in_trust();
  trust.extra = overrides.extra_ca_file;
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, file);
    trust.file = file;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
    trust.dir = dir;
  }
  // Held until the transfer ends: the TLS context of this hop refers to it.
  const std::unique_ptr<X509_STORE, X509StoreDeleter> shared(shared_trust_store(trust));
  if (shared) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &use_shared_trust);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, shared.get());
  } else if (!overrides.extra_ca_file.empty()) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_trust);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<char*>(overrides.extra_ca_file.c_str()));
  }

  HopTransfer transfer;
  transfer.result = curl_easy_perform(handle);
  budget -= std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - hop_start);
  error_text.back() = '\0';
  transfer.description = error_text.data();
  return transfer;
}

// The next hop's address when a response other than 200 is a redirect to follow (a redirect
// status with a Location, within HTTP_MAX_REDIRECTS); nothing when the response is final. The
// target must pass the destination rule, or be the one hop the request trusts, after which the
// target's host is the only one permitted and no further redirect is followed.
std::optional<std::string> follow_redirect(const Exchange& exchange, int hop, AttemptState& state,
                                           const ExchangeSettings& settings) {
  const std::string* location = detail::find_header(exchange.headers, "Location");
  if (!is_redirect_status(exchange.status) || location == nullptr || hop >= HTTP_MAX_REDIRECTS) return std::nullopt;
  const auto target = url::resolve_reference(state.current, *location);
  if (!target) throw ProviderError("HTTP response URL is malformed");
  if (state.left_pin) {
    throw ProviderError("HTTP redirect left the permitted HTTPS origin for " + strict::redact_url(state.current));
  }
  try {
    detail::validate_http_destination(*target, state.allowed, state.current);
  } catch (const ProviderError&) {
    const bool permitted =
        settings.permit_redirect != nullptr && settings.permit_redirect->permits(state.current, *target);
    if (!permitted) throw;
    detail::validate_http_destination(*target, std::nullopt, state.current);
    state.allowed = std::set<std::string>{detail::fold_host(url::split_url(*target)->host)};
    state.left_pin = true;
  }
  return *target;
}

// The outcome of a final response: its status, its complete body, or the failure of its transfer.
// A status or a body counts only from a permitted final address.
ExchangeOutcome judge_response(Exchange& exchange, const HopTransfer& transfer, const AttemptState& state,
                               const std::string& safe_url) {
  ExchangeOutcome outcome;
  if (exchange.headers_done && exchange.status != 200) {
    detail::validate_http_destination(state.current, state.allowed, safe_url);
    outcome.kind = ExchangeOutcome::Kind::status;
    outcome.status = exchange.status;
    outcome.headers = std::move(exchange.headers);
    return outcome;
  }
  if (transfer.result == CURLE_WEIRD_SERVER_REPLY &&
      text::ascii_icontains(transfer.description, "Invalid Content-Length")) {
    throw ProviderError("invalid Content-Length");
  }
  if (exchange.headers_done && exchange.finish_ok(transfer.result == CURLE_OK, outcome.failure)) {
    detail::validate_http_destination(state.current, state.allowed, safe_url);
    outcome.kind = ExchangeOutcome::Kind::body;
    outcome.body = exchange.body.take();
    return outcome;
  }
  if (outcome.failure.curl_code == 0) {
    outcome.failure = {transfer.result == CURLE_OK ? CURLE_GOT_NOTHING : static_cast<int>(transfer.result),
                       exchange.status != 0, transfer.description};
  }
  return outcome;
}

}  // namespace

ExchangeOutcome perform_exchange(std::string_view url, int timeout_seconds, const ExchangeSettings& settings,
                                 const std::string& safe_url) {
  static const std::optional<std::set<std::string>> kAnyHost;
  const auto& allowed_hosts = settings.allowed_final_hosts != nullptr ? *settings.allowed_final_hosts : kAnyHost;
  static const ConnectionOverrides kNoOverrides;
  const ConnectionOverrides& overrides = settings.overrides != nullptr ? *settings.overrides : kNoOverrides;
  ensure_curl_initialised();
  detail::validate_http_destination(url, allowed_hosts, url);
  AttemptState state{std::string(url), allowed_hosts, false,
                     std::chrono::seconds(timeout_seconds) * HTTP_ATTEMPT_TIMEOUT_FACTOR};
  for (int hop = 0;; ++hop) {
    CurlUrl address = parse_for_curl(state.current);
    if (state.budget <= Milliseconds(0)) {
      ExchangeOutcome outcome;
      outcome.failure = {CURLE_OPERATION_TIMEDOUT, false, "attempt deadline passed"};
      return outcome;
    }
    const std::string host = detail::fold_host(url::split_url(state.current)->host);
    HostPacing::wait_before(host, settings.sleep);
    const RequestEnd request_end(host);
    Exchange exchange(settings.maximum_bytes);
    const HopTransfer transfer = send_request(address.get(), exchange, timeout_seconds, overrides, state.budget);

    if (exchange.fatal) throw ProviderError(*exchange.fatal);
    if (exchange.decode_failure) {
      ExchangeOutcome outcome;
      outcome.failure = {CURLE_BAD_CONTENT_ENCODING, true, *exchange.decode_failure};
      return outcome;
    }
    if (exchange.headers_done && exchange.status != 200) {
      if (std::optional<std::string> next = follow_redirect(exchange, hop, state, settings)) {
        state.current = std::move(*next);
        continue;
      }
    }
    return judge_response(exchange, transfer, state, safe_url);
  }
}

}  // namespace kivanto::network
