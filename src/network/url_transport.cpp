#include "network/url_transport.hpp"

#include <cstdlib>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/errors.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace kivanto {
namespace {

using network::detail::NetworkFailure;

constexpr std::string_view kWhitespace = " \t\r\n\v\f";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool icontains(std::string_view haystack, std::string_view needle) {
  return ascii_lower(haystack).find(ascii_lower(needle)) != std::string::npos;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Host names compare under full Unicode case folding (an internationalised name written in
// capitals is the same host); bytes that are not UTF-8 can only be compared as written.
std::string fold_host(std::string_view host) {
  return text::is_valid_utf8(host) ? text::case_fold(host) : ascii_lower(host);
}

bool is_retryable_status(int status) {
  return std::find(HTTP_RETRYABLE_STATUS.begin(), HTTP_RETRYABLE_STATUS.end(), status) !=
         HTTP_RETRYABLE_STATUS.end();
}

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
  const bool agrees = split.has_value() &&
                      ascii_iequals(curl_url_part(parsed.get(), CURLUPART_SCHEME), "https") &&
                      ascii_iequals(host, split->host) && (port.empty() || port == "443") &&
                      curl_url_part(parsed.get(), CURLUPART_USER).empty() &&
                      curl_url_part(parsed.get(), CURLUPART_PASSWORD).empty();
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

  void append(std::string_view data) {
    while (!data.empty()) {
      if (pieces_.empty() || pieces_.back().size() == kPiece) {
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
  std::optional<std::string> fatal;          // a ProviderError message; never retried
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
      if (space != std::string_view::npos && text.size() >= space + 4 && all_digits(text.substr(space + 1, 3))) {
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
      headers.back().second += trim(text);
      return true;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return true;
    headers.emplace_back(std::string(text.substr(0, colon)), std::string(trim(text.substr(colon + 1))));
    return true;
  }

  bool stop_with(std::string message) {
    fatal = std::move(message);
    return false;
  }

  bool on_headers_complete() {
    // Any final status but 200 ends the exchange here: its body is never read.
    if (status != 200) return false;
    if (const std::string* length = network::detail::find_header(headers, "Content-Length")) {
      const std::string_view value = trim(*length);
      if (!value.empty()) {
        const bool negative = value.front() == '-';
        const std::string_view digits =
            (value.front() == '-' || value.front() == '+') ? value.substr(1) : value;
        if (!all_digits(digits)) return stop_with("invalid Content-Length");
        const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
        if (negative && !significant.empty()) return stop_with("response is too large");
        if (significant.size() > 18) return stop_with("response is too large");
        const std::int64_t announced = significant.empty() ? 0 : std::stoll(std::string(significant));
        if (announced > maximum_) return stop_with("response is too large");
        content_length_ = announced;
      }
    }
    if (const std::string* te = network::detail::find_header(headers, "Transfer-Encoding")) {
      chunked_ = icontains(*te, "chunked");
    }
    std::string encoding;
    if (const std::string* value = network::detail::find_header(headers, "Content-Encoding")) {
      encoding = ascii_lower(trim(*value));
    }
    if (encoding == "gzip") {
      gzip_ = true;
      std::memset(&zstream_, 0, sizeof zstream_);
      if (inflateInit2(&zstream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
      inflating_ = true;
    } else if (!encoding.empty()) {
      return stop_with("unsupported HTTP Content-Encoding: " + encoding);
    }
    if (content_length_ && !chunked_) {
      if (*content_length_ == 0) {
        complete_by_length = true;
        return false;  // nothing to wait for; the server may keep the connection open
      }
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

CURLcode add_extra_trust(CURL*, void* ssl_context, void* path) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store == nullptr || X509_STORE_load_file(store, static_cast<const char*>(path)) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

double default_random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

struct UrlTransport::Outcome {
  enum class Kind { body, status, failure } kind = Kind::failure;
  std::string body;
  int status = 0;
  HttpHeaders headers;
  NetworkFailure failure;
};

namespace {

std::mutex process_hooks_mutex;
UrlTransportTestHooks process_hooks;

UrlTransportTestHooks current_process_hooks() {
  const std::lock_guard lock(process_hooks_mutex);
  return process_hooks;
}

}  // namespace

void UrlTransport::set_process_test_hooks(UrlTransportTestHooks hooks) {
  const std::lock_guard lock(process_hooks_mutex);
  process_hooks = std::move(hooks);
}

UrlTransport::UrlTransport(UrlTransportConfig config, std::optional<UrlTransportTestHooks> hooks)
    : config_(std::move(config)), hooks_(hooks ? std::move(*hooks) : current_process_hooks()) {
  if (config_.max_attempts < 1) throw std::invalid_argument("max_attempts must be a positive integer");
  if (config_.maximum_bytes < 0) throw std::invalid_argument("maximum_bytes must not be negative");
  if (config_.allowed_final_hosts) {
    std::set<std::string> folded;
    for (const auto& host : *config_.allowed_final_hosts) folded.insert(fold_host(host));
    config_.allowed_final_hosts = std::move(folded);
  }
}

UrlTransport UrlTransport::with_limits(std::int64_t maximum_bytes,
                                       std::optional<std::set<std::string>> allowed_final_hosts,
                                       int max_attempts) const {
  UrlTransportConfig config = config_;
  config.maximum_bytes = maximum_bytes;
  config.allowed_final_hosts = std::move(allowed_final_hosts);
  config.max_attempts = max_attempts;
  return UrlTransport(std::move(config), hooks_);
}

UrlTransport UrlTransport::with_permitted_redirect(std::function<bool(std::string_view, std::string_view)> permit) const {
  UrlTransportConfig config = config_;
  config.permit_redirect = std::move(permit);
  return UrlTransport(std::move(config), hooks_);
}

double UrlTransport::wait_before_retry(int failure_index, std::optional<double> retry_after) const {
  double r = config_.random ? config_.random() : default_random();
  if (std::isnan(r)) r = 0.0;
  r = std::clamp(r, 0.0, 1.0);
  const double base = std::min(HTTP_BACKOFF_MAX_SECONDS,
                               HTTP_BACKOFF_BASE_SECONDS * std::pow(2.0, std::max(failure_index, 0)));
  double delay = base * (1.0 + 0.25 * r);
  if (retry_after) delay = std::max(delay, *retry_after);
  if (config_.sleep) {
    config_.sleep(delay);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  }
  return delay;
}

std::string UrlTransport::get_bytes(std::string_view url, int timeout_seconds) {
  if (timeout_seconds < 1) throw std::invalid_argument("timeout must be a positive number of seconds");
  const std::string safe_url = strict::redact_url(url);
  for (int failure_index = 0;; ++failure_index) {
    Outcome outcome = get_bytes_once(url, timeout_seconds, safe_url);
    const bool attempts_left = failure_index + 1 < config_.max_attempts;
    switch (outcome.kind) {
      case Outcome::Kind::body:
        return std::move(outcome.body);
      case Outcome::Kind::status: {
        const std::string message = "HTTP " + std::to_string(outcome.status) + " for " + safe_url;
        if (!is_retryable_status(outcome.status) || !attempts_left) throw ProviderError(message);
        const Clock clock = config_.clock ? config_.clock : Clock(&std::chrono::system_clock::now);
        const auto retry_after = network::detail::retry_after_seconds(&outcome.headers, clock);
        if (retry_after && *retry_after > HTTP_RETRY_AFTER_MAX_SECONDS) throw ProviderError(message);
        wait_before_retry(failure_index, retry_after);
        break;
      }
      case Outcome::Kind::failure:
        if (!network::detail::is_transient_network_error(outcome.failure) || !attempts_left) {
          throw ProviderError("cannot fetch " + safe_url + " (" +
                              network::detail::failure_kind(outcome.failure) + ")");
        }
        wait_before_retry(failure_index, std::nullopt);
        break;
    }
  }
}

UrlTransport::Outcome UrlTransport::get_bytes_once(std::string_view url, int timeout_seconds,
                                                   const std::string& safe_url) const {
  ensure_curl_initialised();
  network::detail::validate_http_destination(url, config_.allowed_final_hosts, url);
  std::string current(url);
  std::optional<std::set<std::string>> allowed = config_.allowed_final_hosts;
  bool left_pin = false;  // a permitted redirect to another host was followed
  for (int hop = 0;; ++hop) {
    CurlUrl address = parse_for_curl(current);
    CurlEasy easy(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    CURL* handle = easy.get();
    Exchange exchange(config_.maximum_bytes);
    std::array<char, CURL_ERROR_SIZE> error_text{};

    CurlSlist request_headers;
    for (const char* line : {"Accept-Encoding: gzip", "Accept:"}) {
      curl_slist* grown = curl_slist_append(request_headers.get(), line);
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(request_headers.release());
      request_headers.reset(grown);
    }
    CurlSlist connect_to;
    for (const auto& entry : hooks_.connect_to) {
      curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(connect_to.release());
      connect_to.reset(grown);
    }

    const long timeout = timeout_seconds;
    curl_easy_setopt(handle, CURLOPT_CURLU, address.get());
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
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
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
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
      curl_easy_setopt(handle, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
      curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
    }
    if (!hooks_.extra_ca_file.empty()) {
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_trust);
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<char*>(hooks_.extra_ca_file.c_str()));
    }

    const CURLcode result = curl_easy_perform(handle);
    error_text.back() = '\0';
    const std::string description(error_text.data());

    if (exchange.fatal) throw ProviderError(*exchange.fatal);
    Outcome outcome;
    if (exchange.decode_failure) {
      outcome.failure = {CURLE_BAD_CONTENT_ENCODING, true, *exchange.decode_failure};
      return outcome;
    }
    if (exchange.headers_done && exchange.status != 200) {
      const std::string* location = network::detail::find_header(exchange.headers, "Location");
      if (is_redirect_status(exchange.status) && location != nullptr && hop < HTTP_MAX_REDIRECTS) {
        const auto target = url::resolve_reference(current, *location);
        if (!target) throw ProviderError("HTTP response URL is malformed");
        if (left_pin) {
          throw ProviderError("HTTP redirect left the permitted HTTPS origin for " + strict::redact_url(current));
        }
        try {
          network::detail::validate_http_destination(*target, allowed, current);
        } catch (const ProviderError&) {
          if (!config_.permit_redirect || !config_.permit_redirect(current, *target)) throw;
          network::detail::validate_http_destination(*target, std::nullopt, current);
          allowed = std::set<std::string>{fold_host(url::split_url(*target)->host)};
          left_pin = true;
        }
        current = *target;
        continue;
      }
      network::detail::validate_http_destination(current, allowed, safe_url);
      outcome.kind = Outcome::Kind::status;
      outcome.status = exchange.status;
      outcome.headers = std::move(exchange.headers);
      return outcome;
    }
    if (result == CURLE_WEIRD_SERVER_REPLY && icontains(description, "Invalid Content-Length")) {
      throw ProviderError("invalid Content-Length");
    }
    if (exchange.headers_done && exchange.finish_ok(result == CURLE_OK, outcome.failure)) {
      network::detail::validate_http_destination(current, allowed, safe_url);
      outcome.kind = Outcome::Kind::body;
      outcome.body = exchange.body.take();
      return outcome;
    }
    if (outcome.failure.curl_code == 0) {
      outcome.failure = {result == CURLE_OK ? CURLE_GOT_NOTHING : static_cast<int>(result),
                         exchange.status != 0, description};
    }
    return outcome;
  }
}

namespace network::detail {

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

void validate_http_destination(std::string_view url,
                               const std::optional<std::set<std::string>>& allowed_hosts,
                               std::string_view name_url) {
  const auto split = url::split_url(url);
  if (!split) throw ProviderError("HTTP response URL is malformed");
  const url::Port port = split->port();
  if (port.present && !port.valid) throw ProviderError("HTTP response URL is malformed");
  const std::string host = fold_host(split->host);
  const bool permitted = ascii_iequals(split->scheme, "https") && !host.empty() &&
                         (!port.present || port.value == 443) && !split->has_userinfo() &&
                         !split->password.has_value() &&
                         (!allowed_hosts || allowed_hosts->count(host) != 0);
  if (!permitted) {
    throw ProviderError("HTTP redirect left the permitted HTTPS origin for " +
                        strict::redact_url(name_url));
  }
}

bool is_certificate_error(const NetworkFailure& failure) {
  switch (failure.curl_code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return icontains(failure.description, "certificate verify failed");
  }
}

namespace {
bool looks_like_broken_connection(std::string_view description) {
  return icontains(description, "reset") || icontains(description, "broken pipe") ||
         icontains(description, "aborted") || icontains(description, "refused");
}
}  // namespace

bool is_transient_network_error(const NetworkFailure& failure) {
  if (is_certificate_error(failure)) return false;
  switch (failure.curl_code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PROXY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_RECV_ERROR:
      // Before the status line any failure to obtain a response counts; once the response has
      // begun only a broken connection does, not a TLS failure inside the body.
      return !failure.response_started || looks_like_broken_connection(failure.description);
    default:
      return false;
  }
}

std::string failure_kind(const NetworkFailure& failure) {
  if (is_certificate_error(failure)) return "certificate verification failed";
  switch (failure.curl_code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy name not resolved";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host name not resolved";
    case CURLE_COULDNT_CONNECT:
      return "connection failed";
    case CURLE_PROXY:
      return "proxy failure";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
      return looks_like_broken_connection(failure.description) ? "connection reset"
                                                               : "TLS handshake failed";
    case CURLE_GOT_NOTHING:
      return "empty response";
    case CURLE_SEND_ERROR:
      return "connection reset";
    case CURLE_RECV_ERROR:
      if (looks_like_broken_connection(failure.description)) return "connection reset";
      return failure.response_started ? "TLS failure during the body" : "receive failure";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP protocol violation";
    case CURLE_PARTIAL_FILE:
      return "incomplete body";
    case CURLE_BAD_CONTENT_ENCODING:
      return icontains(failure.description, "truncated") ? "truncated compressed data"
                                                         : "malformed compressed data";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "address refused by the HTTP client";
    default:
      return "network failure";
  }
}

std::optional<double> retry_after_seconds(const HttpHeaders* headers, const Clock& clock) {
  if (headers == nullptr) return std::nullopt;
  const std::string* raw = find_header(*headers, "Retry-After");
  if (raw == nullptr) return std::nullopt;
  const std::string_view value = trim(*raw);
  if (value.empty()) return std::nullopt;
  if (all_digits(value)) {
    // Saturates on absurd lengths, which are far above the cap anyway.
    return value.size() > 15 ? 1e15 : static_cast<double>(std::stoll(std::string(value)));
  }
  const auto date = parse_http_date(value);
  if (!date) return std::nullopt;
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  // In seconds of double precision: a far date must not overflow the clock's own resolution.
  const double delay = std::chrono::duration<double>(date->time_since_epoch()).count() -
                       std::chrono::duration<double>(now.time_since_epoch()).count();
  if (delay < 0) return std::nullopt;
  return delay;
}

namespace {

std::optional<int> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = ascii_lower(name);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

bool is_day_name(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kDays{
      "mon", "tue", "wed", "thu", "fri", "sat", "sun",
      "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  const std::string lower = ascii_lower(name);
  return std::find(kDays.begin(), kDays.end(), lower) != kDays.end();
}

std::optional<int> small_number(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits || !all_digits(text)) return std::nullopt;
  return std::stoi(std::string(text));
}

std::optional<int> zone_offset_minutes(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && all_digits(zone.substr(1))) {
    const int hours = std::stoi(std::string(zone.substr(1, 2)));
    const int minutes = std::stoi(std::string(zone.substr(3, 2)));
    if (minutes > 59) return std::nullopt;
    const int total = hours * 60 + minutes;
    return zone[0] == '-' ? -total : total;
  }
  static constexpr std::array<std::pair<std::string_view, int>, 12> kNamed{{
      {"gmt", 0}, {"ut", 0}, {"utc", 0}, {"z", 0}, {"est", -300}, {"edt", -240},
      {"cst", -360}, {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}}};
  const std::string lower = ascii_lower(zone);
  for (const auto& [name, offset] : kNamed) {
    if (lower == name) return offset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto start = text.find_first_not_of(" \t,", position);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(" \t,", start);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    position = end;
  }
  if (!tokens.empty() && is_day_name(tokens.front())) tokens.erase(tokens.begin());

  std::string_view day_text, month_text, year_text, time_text, zone_text;
  if (tokens.size() >= 2 && tokens[0].find('-') != std::string_view::npos) {
    // RFC 850: 06-Nov-94 08:49:37 GMT
    const std::string_view date = tokens[0];
    const auto first = date.find('-');
    const auto second = date.find('-', first + 1);
    if (second == std::string_view::npos || tokens.size() > 3) return std::nullopt;
    day_text = date.substr(0, first);
    month_text = date.substr(first + 1, second - first - 1);
    year_text = date.substr(second + 1);
    time_text = tokens[1];
    if (tokens.size() == 3) zone_text = tokens[2];
  } else if (tokens.size() >= 4 && month_number(tokens[0])) {
    // asctime: Nov  6 08:49:37 1994
    if (tokens.size() > 5) return std::nullopt;
    month_text = tokens[0];
    day_text = tokens[1];
    time_text = tokens[2];
    year_text = tokens[3];
    if (tokens.size() == 5) zone_text = tokens[4];
  } else if (tokens.size() == 4 || tokens.size() == 5) {
    // RFC 5322: 06 Nov 1994 08:49:37 GMT
    day_text = tokens[0];
    month_text = tokens[1];
    year_text = tokens[2];
    time_text = tokens[3];
    if (tokens.size() == 5) zone_text = tokens[4];
  } else {
    return std::nullopt;
  }

  const auto day = small_number(day_text, 1, 2);
  const auto month = month_number(month_text);
  auto year = small_number(year_text, 2, 4);
  if (!day || !month || !year) return std::nullopt;
  if (year_text.size() == 2) *year += *year < 50 ? 2000 : 1900;
  if (year_text.size() == 3) *year += 1900;
  if (*year < 1) return std::nullopt;

  const auto first_colon = time_text.find(':');
  const auto second_colon = time_text.find(':', first_colon == std::string_view::npos ? 0 : first_colon + 1);
  if (first_colon == std::string_view::npos) return std::nullopt;
  const auto hour = small_number(time_text.substr(0, first_colon), 1, 2);
  const auto minute = small_number(
      time_text.substr(first_colon + 1, second_colon == std::string_view::npos
                                             ? std::string_view::npos
                                             : second_colon - first_colon - 1),
      2, 2);
  std::optional<int> second = 0;
  if (second_colon != std::string_view::npos) second = small_number(time_text.substr(second_colon + 1), 2, 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  int offset = 0;
  if (!zone_text.empty()) {
    const auto zone = zone_offset_minutes(zone_text);
    if (!zone) return std::nullopt;
    offset = *zone;
  }

  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  const auto local = std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                     std::chrono::seconds{*second};
  return local - std::chrono::minutes{offset};
}

}  // namespace network::detail
}  // namespace kivanto
