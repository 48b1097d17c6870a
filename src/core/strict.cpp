#include "core/strict.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace kivanto {
namespace {

// Deep enough for every document we read, shallow enough that the recursive parts of the JSON
// library (copy, comparison, dump) and our own walkers never exhaust the stack.
constexpr std::size_t max_nesting_depth = 512;
// Parser descriptions quote what they read; a hostile document must not make a message huge.
constexpr std::size_t max_description_bytes = 300;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// An input iterator that records how far the parser has read, so that faults found by our own
// handler (depth, integer width) can name a position like the parser's own faults do.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* position, const char** furthest) : position_(position), furthest_(furthest) {}

  reference operator*() const { return *position_; }
  TrackingIterator& operator++() {
    ++position_;
    if (furthest_ != nullptr && position_ > *furthest_) *furthest_ = position_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return position_ == other.position_; }

 private:
  const char* position_ = nullptr;
  const char** furthest_ = nullptr;
};

// Keeps a message valid UTF-8: the parser's "last read" quote may stop inside a character.
std::string valid_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 0;
    for (std::size_t candidate = 1; candidate <= 4 && i + candidate <= bytes.size(); ++candidate) {
      if (text::is_valid_utf8(bytes.substr(i, candidate))) {
        length = candidate;
        break;
      }
    }
    if (length == 0) {
      out.append("\uFFFD");
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string shortened(std::string_view description) {
  if (description.size() <= max_description_bytes) return valid_utf8(description);
  std::size_t cut = max_description_bytes;
  while (cut > 0 && (static_cast<unsigned char>(description[cut]) & 0xC0) == 0x80) --cut;
  return valid_utf8(description.substr(0, cut)) + "...";
}

// The library's what() starts with "[json.exception.<kind>.<id>] "; the rest is the description.
std::string_view without_exception_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return what;
}

// The library's description quotes what it last read of the document ("; last read: '...'"). A
// body is a server's text, which no message repeats: only the kind of fault and its position stay.
std::string without_quote(std::string_view description, std::string_view last_token) {
  constexpr std::string_view marker = "; last read: '";
  const std::size_t start = description.find(marker);
  if (start == std::string_view::npos) return std::string(description);
  std::string out(description.substr(0, start));
  const std::string_view rest = description.substr(start + marker.size());
  // What follows the quote ("; expected ...") is the library's own words; keep it when the quote
  // can be stepped over exactly.
  if (rest.starts_with(last_token) && rest.substr(last_token.size()).starts_with("'")) {
    out += rest.substr(last_token.size() + 1);
  }
  return out;
}

// The non-finite token at a value position that the parser refused, if any. The parser stops on
// the first byte that cannot begin (or, after "-", continue) a value.
std::optional<std::string_view> non_finite_token(std::string_view bytes, std::size_t error_end) {
  if (error_end == 0 || error_end > bytes.size()) return std::nullopt;
  const std::size_t last = error_end - 1;
  if (last > 0 && bytes[last - 1] == '-') {
    if (bytes.substr(last - 1).starts_with("-Infinity")) return bytes.substr(last - 1, 9);
    return std::nullopt;
  }
  if (bytes.substr(last).starts_with("NaN")) return bytes.substr(last, 3);
  if (bytes.substr(last).starts_with("Infinity")) return bytes.substr(last, 8);
  return std::nullopt;
}

// Builds the document while refusing what the library would accept silently: repeated keys,
// integers wider than 64 bits (the library would turn them into floats) and deep nesting.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(std::string_view bytes, std::string_view context, const char** furthest)
      : bytes_(bytes), context_(context), furthest_(furthest), first_nul_(bytes.find('\0')) {}
  StrictBuilder(std::string_view bytes, std::string_view context, const char** furthest, const JsonShape* shape,
                JsonSource source)
      : StrictBuilder(bytes, context, furthest) {
    remote_ = source == JsonSource::remote;
    root_shape_ = shape_below(shape);
    if (shape != nullptr) list_context_ = shape->list_of_mappings;
  }

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& token) override {
    if (token.find_first_of(".eE") == string_t::npos) {
      // Written as an integer but beyond 64 bits: keeping it as a float would change its kind.
      return fail_invalid("integer out of the supported 64-bit range '" + token + "'", token_start(token));
    }
    return put(Json(value));
  }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail_invalid("unexpected binary value", consumed()); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& value) override {
    Frame& frame = frames_.back();
    pending_kept_ = frame.value != nullptr;
    pending_shape_ = nullptr;
    if (pending_kept_ && frame.shape != nullptr) {
      const auto member = frame.shape->members.find(value);
      pending_kept_ = member != frame.shape->members.end();
      if (pending_kept_) pending_shape_ = shape_below(&member->second);
    }
    // Dropped members are remembered by name only, so that a repeated key is refused all the same.
    if (!frame.duplicate && ((frame.value != nullptr && frame.value->contains(value)) ||
                             (!frame.dropped.empty() && frame.dropped.count(value) != 0))) {
      frame.duplicate = value;
    }
    if (!pending_kept_ && frame.dropped.insert(value).second) {
      // The names live until the object closes, and a huge object of distinct names is memory too.
      const std::size_t cost = 64 + heap_text(value.size());
      frame.dropped_cost += cost;
      used_ += cost;
      if (used_ > budget_) return fail_too_large();
    }
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    // Reported when the object closes, so that an earlier fault inside it is reported first.
    if (frames_.back().duplicate) {
      if (remote_) return fail_invalid("duplicate key", consumed());
      error_ = "duplicate JSON key: " + *frames_.back().duplicate;
      return false;
    }
    used_ -= frames_.back().dropped_cost;
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& fault) override {
    // The library reads a NUL byte as the end of the input (for C strings); once the parser has
    // come to one, it is the fault, whatever the library makes of it.
    if (first_nul_ != std::string_view::npos && position > first_nul_) return fail_at_nul();
    if (fault.id == 101 && std::string_view(fault.what()).find("while parsing value") != std::string_view::npos) {
      if (const auto token = non_finite_token(bytes_, position)) {
        error_ = "non-finite JSON number is not allowed: " + std::string(*token);
        return false;
      }
    }
    if (fault.id == 406) {
      // The library's own text quotes the number as written.
      return fail_invalid("number overflow", token_start(last_token));
    }
    error_ = std::string(context_) +
             " is not valid JSON: " + shortened(without_quote(without_exception_tag(fault.what()), last_token));
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  // The fault is the document's kind (a list_of_mappings demand), not its syntax.
  bool provider_fault() const { return provider_fault_; }
  Json take_result() { return std::move(root_); }

  // A document that parsed may still have stopped at a NUL byte with more after it.
  bool fail_at_nul() { return fail_invalid("unexpected NUL byte", first_nul_ + 1); }
  bool has_nul() const { return first_nul_ != std::string_view::npos; }

 private:
  struct Frame {
    Json* value;  // nullptr: read and checked, but not kept
    std::optional<std::string> duplicate;
    const JsonShape* shape = nullptr;  // what is kept below; nullptr: everything
    std::unordered_set<std::string> dropped;
    std::size_t dropped_cost = 0;  // what `dropped` holds, in the tree's budget
  };

  // nullptr stands for "keep everything below".
  static const JsonShape* shape_below(const JsonShape* shape) {
    return shape == nullptr || shape->keep_all ? nullptr : shape;
  }

  // Whether the value the parser reads next is kept, and the shape of what lies below it.
  std::pair<bool, const JsonShape*> next_target() const {
    if (frames_.empty()) return {true, root_shape_};
    const Frame& frame = frames_.back();
    if (frame.value == nullptr) return {false, nullptr};
    if (frame.value->is_array()) return {true, frame.shape};
    return {pending_kept_, pending_shape_};
  }

  std::size_t consumed() const { return static_cast<std::size_t>(*furthest_ - bytes_.data()); }

  // The parser has read one byte past a number unless the number ends the document.
  std::size_t token_start(const std::string& token) const {
    std::size_t end = consumed();
    if (bytes_.substr(0, end).ends_with(token)) return end - token.size() + 1;
    return end - token.size();
  }

  bool fail_invalid(const std::string& description, std::size_t offset) {
    error_ = std::string(context_) + " is not valid JSON: " + shortened(description) + " at " +
             text::line_and_column(bytes_, offset);
    return false;
  }

  // Heap bytes of a string's characters beyond the short-string buffer, with allocator overhead.
  static std::size_t heap_text(std::size_t size) { return size > 15 ? size + 24 : 0; }

  // What keeping `value` costs: an object's member node with its key (an array's slot is counted
  // by charge_slot) and what the value allocates itself, allocator overhead included.
  std::size_t cost_of(const Json& value) const {
    std::size_t cost = 0;
    if (!frames_.empty() && frames_.back().value->is_object()) cost = 96 + heap_text(pending_key_.size());
    if (value.is_string()) cost += 48 + heap_text(value.get_ref<const std::string&>().size());
    if (value.is_object()) cost += 64;
    if (value.is_array()) cost += 32;
    return cost;
  }

  // A list_of_mappings demand, checked as each value starts: the root must be an array, each of
  // its elements an object.
  bool kind_allowed(const Json& value) {
    if (list_context_.empty()) return true;
    if (frames_.empty() && !value.is_array()) return fail_kind(list_context_ + " must be an array");
    if (frames_.size() == 1) {
      const std::size_t index = root_elements_++;
      if (!value.is_object()) {
        return fail_kind(list_context_ + "[" + std::to_string(index) + "] must be an object");
      }
    }
    return true;
  }

  bool fail_kind(std::string message) {
    error_ = std::move(message);
    provider_fault_ = true;
    return false;
  }

  bool charge(const Json& value) {
    used_ += cost_of(value);
    if (used_ > budget_) return fail_too_large();
    return charge_slot();
  }

  // An array's elements live in one block that doubles as it fills. The blocks it leaves behind
  // stay counted: the allocator seldom hands large freed blocks back to the system, so they stay
  // in the process's memory all the same.
  bool charge_slot() {
    if (frames_.empty() || !frames_.back().value->is_array()) return true;
    const auto& elements = frames_.back().value->get_ref<const Json::array_t&>();
    if (elements.size() < elements.capacity()) return true;
    used_ += sizeof(Json) * std::max<std::size_t>(1, 2 * elements.capacity());
    return used_ <= budget_ || fail_too_large();
  }

  bool fail_too_large() {
    error_ = std::string(context_) + " is too large to decode: its values would take more than " +
             std::to_string(JSON_TREE_BYTES_PER_BODY_BYTE) + " times its size at " +
             text::line_and_column(bytes_, consumed());
    return false;
  }

  Json* place(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    if (!kind_allowed(value)) return false;
    if (next_target().first) {
      if (!charge(value)) return false;
      place(std::move(value));
    }
    return true;
  }

  bool open(Json&& container) {
    if (frames_.size() >= max_nesting_depth) {
      return fail_invalid("nesting deeper than " + std::to_string(max_nesting_depth) + " levels", consumed());
    }
    if (!kind_allowed(container)) return false;
    const auto [kept, shape] = next_target();
    if (kept && !charge(container)) return false;
    frames_.push_back(Frame{kept ? place(std::move(container)) : nullptr, std::nullopt, shape, {}, 0});
    return true;
  }

  std::string_view bytes_;
  std::string_view context_;
  const char** furthest_;
  std::size_t first_nul_;
  Json root_;
  std::vector<Frame> frames_;
  std::string pending_key_;
  bool pending_kept_ = true;
  const JsonShape* pending_shape_ = nullptr;
  const JsonShape* root_shape_ = nullptr;
  std::optional<std::string> error_;
  bool remote_ = false;  // a server's answer: its text never goes into a message
  bool provider_fault_ = false;
  std::string list_context_;
  std::size_t root_elements_ = 0;
  std::size_t used_ = 0;
  std::size_t budget_ = std::max(JSON_TREE_MIN_BUDGET_BYTES, JSON_TREE_BYTES_PER_BODY_BYTE* bytes_.size());
};

std::mutex& secrets_mutex() {
  static std::mutex instance;
  return instance;
}

std::vector<std::string>& secrets() {
  static std::vector<std::string> instance;
  return instance;
}

// Whether a piece of an address holds a registered secret, as written or percent-decoded (a
// server may encode any byte of it). `fold` compares ASCII case-insensitively, as host names are.
bool holds_secret(std::string_view piece, bool fold = false) {
  const std::lock_guard lock(secrets_mutex());
  if (secrets().empty()) return false;
  std::vector<std::string> forms{std::string(piece)};
  if (auto decoded = url::percent_decode(piece); decoded && *decoded != piece) forms.push_back(std::move(*decoded));
  for (std::string& form : forms) {
    if (fold) form = text::ascii_lower(form);
    for (const std::string& secret : secrets()) {
      if (form.find(fold ? text::ascii_lower(secret) : secret) != std::string::npos) return true;
    }
  }
  return false;
}

std::string redacted_path(std::string_view path) {
  if (!holds_secret(path)) return std::string(path);
  std::string out;
  bool whole = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (holds_secret(segment)) {
      out += "REDACTED";
      whole = true;
    } else {
      out += segment;
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  // Spread over segments by an encoded "/": no segment alone holds it, so the path goes whole.
  if (!whole) return path.starts_with('/') ? "/REDACTED" : "REDACTED";
  return out;
}

bool is_sensitive_compact(std::string_view compact) {
  for (std::string_view word : {"token", "secret", "credential", "signature", "password"}) {
    if (compact.find(word) != std::string_view::npos) return true;
  }
  return compact.ends_with("key") || compact == "sig" || compact == "auth";
}

}  // namespace

Json decode_json(std::string_view bytes, std::string_view context, JsonSource source) {
  return decode_json(bytes, context, JsonShape{true, {}, {}}, source);
}

Json decode_json(std::string_view bytes, std::string_view context, const JsonShape& keep, JsonSource source) {
  if (!text::is_valid_utf8(bytes)) throw ValidationError(std::string(context) + " is not UTF-8");
  // The parser would skip a byte-order mark silently; our documents are UTF-8 without one.
  if (bytes.starts_with(byte_order_mark)) {
    throw ValidationError(std::string(context) +
                          " is not valid JSON: unexpected UTF-8 byte-order mark at line 1, column 1");
  }
  const char* furthest = bytes.data();
  StrictBuilder builder(bytes, context, &furthest, &keep, source);
  const bool parsed =
      Json::sax_parse(TrackingIterator(bytes.data(), &furthest), TrackingIterator(bytes.data() + bytes.size(), nullptr),
                      &builder, Json::input_format_t::json, true, false);
  if (parsed && !builder.error() && builder.has_nul()) builder.fail_at_nul();
  if (builder.error() && builder.provider_fault()) throw ProviderError(*builder.error());
  if (!parsed || builder.error()) {
    throw ValidationError(builder.error().value_or(std::string(context) + " is not valid JSON: unreadable document"));
  }
  return builder.take_result();
}

namespace strict {

const Json& mapping(const Json& value, std::string_view context) {
  if (!value.is_object()) throw ValidationError(std::string(context) + " must be an object");
  return value;
}

std::string text(const Json& value, std::string_view context) {
  if (!value.is_string()) throw ValidationError(std::string(context) + " must be text");
  const auto& raw = value.get_ref<const std::string&>();
  // A value built in code (not decoded) could hold arbitrary bytes; those are not text.
  if (!text::is_valid_utf8(raw)) throw ValidationError(std::string(context) + " must be text");
  const auto trimmed = text::trim(raw);
  if (trimmed.empty() || raw.find('\0') != std::string::npos) {
    throw ValidationError(std::string(context) + " is empty or contains NUL");
  }
  return std::string(trimmed);
}

std::optional<std::string> optional_text(const Json* value, std::string_view context) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return text(*value, context);
}

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string validate_https_url(std::string_view url, std::string_view context) {
  const auto split = url::split_url(url);
  // No host is as useless as no authority ("https://:443/" names only a port).
  if (!split || !text::ascii_iequals(split->scheme, "https") || !split->has_authority || split->authority.empty() ||
      split->host.empty() || split->has_userinfo()) {
    throw ValidationError(std::string(context) + " must be an HTTPS URL");
  }
  if (!split->fragment.empty()) {
    throw ValidationError(std::string(context) + " cannot contain a fragment");
  }
  for (const auto& [key, value] : url::parse_query(split->query)) {
    if (sensitive_query_key(key)) {
      throw ValidationError(std::string(context) +
                            " cannot contain credentials; use token_env/Windows Credential Manager");
    }
  }
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

bool sensitive_query_key(std::string_view key) {
  // Full case folding first, so that e.g. the Kelvin sign folds to "k" before non-ASCII is
  // dropped; bytes that are not UTF-8 can only contribute their ASCII letters.
  const std::string folded = text::is_valid_utf8(key) ? text::case_fold(key) : text::ascii_lower(key);
  std::string compact;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) compact.push_back(c);
  }
  return is_sensitive_compact(compact);
}

std::string redact_url(std::string_view address) {
  const auto split = url::split_url(address);
  if (!split) return "<invalid URL>";
  const auto port = split->port();
  if (port.present && !port.valid) return "<invalid URL>";

  std::string host = holds_secret(split->host, true) ? std::string("REDACTED") : split->hostname();
  // An IPv6 literal needs its brackets back, or its port could not be told from its groups.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (port.present) host += ":" + std::to_string(port.value);

  std::string out;
  if (!split->scheme.empty()) out = text::ascii_lower(split->scheme) + ":";
  if (!split->scheme.empty() || !host.empty()) {
    out += "//" + host;
    // Keep a path that lacks its leading "/" from being read as part of the host.
    if (!split->path.empty() && split->path.front() != '/') out += "/";
  }
  out += redacted_path(split->path);

  const auto pairs = url::parse_query(split->query);
  if (!pairs.empty()) {
    out += "?";
    bool first = true;
    for (const auto& [key, value] : pairs) {
      if (!first) out += "&";
      first = false;
      const bool secret_value = sensitive_query_key(key) || holds_secret(value);
      out += url::form_encode(holds_secret(key) ? std::string("REDACTED") : key) + "=" +
             url::form_encode(secret_value ? std::string("REDACTED") : value);
    }
  }
  return out;
}

void register_secret(std::string_view value) {
  if (value.empty()) return;
  const std::lock_guard lock(secrets_mutex());
  if (std::find(secrets().begin(), secrets().end(), value) == secrets().end()) secrets().emplace_back(value);
}

const Json& list_of_mappings(const Json& value, std::string_view context) {
  if (!value.is_array()) throw ProviderError(std::string(context) + " must be an array");
  std::size_t index = 0;
  for (const auto& element : value) {
    if (!element.is_object()) {
      throw ProviderError(std::string(context) + "[" + std::to_string(index) + "] must be an object");
    }
    ++index;
  }
  return value;
}

}  // namespace strict
}  // namespace kivanto
