#include "html/html_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "html/html_entities.hpp"

namespace kivanto::html {

namespace {

constexpr int END = -1;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Byte classes for the fast loops: each loop runs over bytes that have none of its stop bits.
enum : std::uint16_t {
  STOP_DATA = 1 << 0,          // < & CR NUL
  STOP_RAWTEXT = 1 << 1,       // < CR NUL (RAWTEXT, script data)
  STOP_PLAINTEXT = 1 << 2,     // CR NUL
  STOP_TAG_NAME = 1 << 3,      // white space / > NUL
  STOP_ATTR_NAME = 1 << 4,     // white space / > = NUL
  STOP_VALUE_DOUBLE = 1 << 5,  // " & CR NUL
  STOP_VALUE_SINGLE = 1 << 6,  // ' & CR NUL
  STOP_VALUE_BARE = 1 << 7,    // white space & > NUL
  STOP_COMMENT = 1 << 8,       // < - CR NUL
  STOP_BOGUS = 1 << 9,         // > CR NUL
  STOP_ESCAPED = 1 << 10,      // - < CR NUL
  STOP_CDATA = 1 << 11,        // ] CR
};

constexpr std::array<std::uint16_t, 256> make_classes() {
  std::array<std::uint16_t, 256> t{};
  auto add = [&t](std::string_view bytes, std::uint16_t bit) {
    for (char c : bytes) t[static_cast<unsigned char>(c)] |= bit;
  };
  using namespace std::string_view_literals;
  const auto space = "\t\n\f\r "sv;
  add("<&\r\0"sv, STOP_DATA);
  add("<\r\0"sv, STOP_RAWTEXT);
  add("\r\0"sv, STOP_PLAINTEXT);
  add(space, STOP_TAG_NAME);
  add("/>\0"sv, STOP_TAG_NAME);
  add(space, STOP_ATTR_NAME);
  add("/>=\0"sv, STOP_ATTR_NAME);
  add("\"&\r\0"sv, STOP_VALUE_DOUBLE);
  add("'&\r\0"sv, STOP_VALUE_SINGLE);
  add(space, STOP_VALUE_BARE);
  add("&>\0"sv, STOP_VALUE_BARE);
  add("<-\r\0"sv, STOP_COMMENT);
  add(">\r\0"sv, STOP_BOGUS);
  add("-<\r\0"sv, STOP_ESCAPED);
  add("]\r"sv, STOP_CDATA);
  return t;
}
constexpr std::array<std::uint16_t, 256> CLASSES = make_classes();

constexpr bool is_space(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
constexpr bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(int c) { return is_upper(c) || is_lower(c); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
constexpr char to_lower(int c) { return static_cast<char>(is_upper(c) ? c + 0x20 : c); }

void lower_ascii_from(std::string& s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) s[i] = to_lower(static_cast<unsigned char>(s[i]));
}

bool equals_ignoring_ascii_case(const char* p, std::string_view upper) {
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(p[i])) != to_lower(upper[i])) return false;
  }
  return true;
}

// UTF-8 of a code point that is known to be a scalar value.
std::string_view encode(char32_t cp, char (&out)[8], std::size_t at = 0) {
  std::size_t n = at;
  if (cp < 0x80) {
    out[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (cp >> 6));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (cp >> 12));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (cp >> 18));
    out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return {out, n};
}

// What a numeric reference stands for: the code points that browsers have always read as
// windows-1252 stay so, and what can never be a character becomes U+FFFD.
char32_t numeric_reference_value(std::uint32_t value) {
  static constexpr char16_t C1[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
  };
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return C1[value - 0x80];
  return value;
}

enum class State : std::uint8_t {
  data,
  rcdata,
  rawtext,
  script_data,
  plaintext,
  tag_open,
  end_tag_open,
  tag_name,
  rcdata_less_than,
  rcdata_end_tag_open,
  rcdata_end_tag_name,
  rawtext_less_than,
  rawtext_end_tag_open,
  rawtext_end_tag_name,
  script_less_than,
  script_end_tag_open,
  script_end_tag_name,
  script_escape_start,
  script_escape_start_dash,
  script_escaped,
  script_escaped_dash,
  script_escaped_dash_dash,
  script_escaped_less_than,
  script_escaped_end_tag_open,
  script_escaped_end_tag_name,
  script_double_escape_start,
  script_double_escaped,
  script_double_escaped_dash,
  script_double_escaped_dash_dash,
  script_double_escaped_less_than,
  script_double_escape_end,
  before_attribute_name,
  attribute_name,
  after_attribute_name,
  before_attribute_value,
  attribute_value_double,
  attribute_value_single,
  attribute_value_unquoted,
  after_attribute_value_quoted,
  self_closing_start_tag,
  bogus_comment,
  markup_declaration_open,
  comment_start,
  comment_start_dash,
  comment,
  comment_less_than,
  comment_less_than_bang,
  comment_less_than_bang_dash,
  comment_less_than_bang_dash_dash,
  comment_end_dash,
  comment_end,
  comment_end_bang,
  doctype,
  before_doctype_name,
  doctype_name,
  after_doctype_name,
  after_doctype_public_keyword,
  before_doctype_public_id,
  doctype_public_id_double,
  doctype_public_id_single,
  after_doctype_public_id,
  between_doctype_public_and_system_ids,
  after_doctype_system_keyword,
  before_doctype_system_id,
  doctype_system_id_double,
  doctype_system_id_single,
  after_doctype_system_id,
  bogus_doctype,
  cdata_section,
  cdata_section_bracket,
  cdata_section_end,
};

struct AttributeSlot {
  std::string name;
  std::string value;
  bool has_value = false;
  std::uint32_t repeats = 0;
};

// Up to this many attributes a repeated name is found by comparing with each; past it, by a
// hash index, so that a tag with very many attributes stays linear.
constexpr std::size_t LINEAR_DUPLICATE_CHECK = 8;

class Tokenizer {
 public:
  Tokenizer(std::string_view input, Handler& handler, const TokenizerOptions& options)
      : p_(input.data()),
        end_(input.data() + input.size()),
        handler_(handler),
        token_stream_(options.token_stream),
        last_start_tag_(options.last_start_tag) {
    switch (options.initial_state) {
      case InitialState::data:
        state_ = State::data;
        break;
      case InitialState::rcdata:
        state_ = State::rcdata;
        break;
      case InitialState::rawtext:
        state_ = State::rawtext;
        break;
      case InitialState::script_data:
        state_ = State::script_data;
        break;
      case InitialState::plaintext:
        state_ = State::plaintext;
        break;
      case InitialState::cdata_section:
        state_ = State::cdata_section;
        break;
    }
  }

  void run();

 private:
  // One function per tokenizer state, named after it; each consumes what its state reads and
  // returns false once the input has ended.
  bool step();
  bool data_state();
  bool rcdata_state();
  bool rawtext_or_script_data_state();
  bool plaintext_state();
  bool tag_open_state();
  bool end_tag_open_state();
  bool tag_name_state();
  bool before_attribute_name_state();
  bool attribute_name_state();
  bool after_attribute_name_state();
  bool before_attribute_value_state();
  bool attribute_value_quoted_state();
  bool attribute_value_unquoted_state();
  bool after_attribute_value_quoted_state();
  bool self_closing_start_tag_state();
  bool rcdata_or_rawtext_less_than_state();
  bool text_end_tag_open_state();
  bool text_end_tag_name_state();
  bool script_less_than_state();
  bool script_escape_start_state();
  bool script_escaped_state();
  bool script_escaped_dash_state();
  bool script_escaped_less_than_state();
  bool script_double_escape_boundary_state();
  bool script_double_escaped_state();
  bool script_double_escaped_dash_state();
  bool script_double_escaped_less_than_state();
  bool markup_declaration_open_state();
  bool bogus_comment_state();
  bool comment_start_state();
  bool comment_start_dash_state();
  bool comment_state();
  bool comment_less_than_state();
  bool comment_less_than_bang_state();
  bool comment_less_than_bang_dash_state();
  bool comment_less_than_bang_dash_dash_state();
  bool comment_end_dash_state();
  bool comment_end_state();
  bool comment_end_bang_state();
  bool doctype_state();
  bool before_doctype_name_state();
  bool doctype_name_state();
  bool after_doctype_name_state();
  bool doctype_identifier_start_state();
  bool doctype_identifier_state();
  bool after_doctype_public_id_state();
  bool after_doctype_system_id_state();
  bool bogus_doctype_state();
  bool cdata_section_state();
  bool cdata_section_bracket_state();
  bool cdata_section_end_state();

  // --- input ---------------------------------------------------------------------------------
  // One character, CR LF and lone CR read as LF. Bytes of multi-byte UTF-8 sequences come one by
  // one: every byte that matters to the tokenizer is ASCII, and the others are copied unchanged.
  int next() {
    if (p_ == end_) return END;
    const int c = static_cast<unsigned char>(*p_++);
    if (c == '\r') {
      if (p_ != end_ && *p_ == '\n') ++p_;
      return '\n';
    }
    return c;
  }
  const char* scan(const char* from, std::uint16_t stop) const {
    while (from != end_ && (CLASSES[static_cast<unsigned char>(*from)] & stop) == 0) ++from;
    return from;
  }

  // --- text ----------------------------------------------------------------------------------
  // Pending text is a view into the input while it is one unchanged stretch of it, and a copy
  // once anything (a decoded reference, a replaced character) breaks that.
  void emit_input(const char* b, const char* e) {
    if (b == e) return;
    if (buffered_) {
      text_.append(b, e);
    } else if (view_begin_ == nullptr) {
      view_begin_ = b;
      view_end_ = e;
    } else if (view_end_ == b) {
      view_end_ = e;
    } else {
      to_buffer();
      text_.append(b, e);
    }
  }
  void emit_bytes(std::string_view bytes) {
    if (!buffered_) to_buffer();
    text_.append(bytes);
  }
  void to_buffer() {
    text_.clear();
    if (view_begin_ != nullptr) text_.assign(view_begin_, view_end_);
    view_begin_ = view_end_ = nullptr;
    buffered_ = true;
  }
  // The character just read from `at`.
  void emit_consumed(int c, const char* at) {
    if (c == '\n' && *at == '\r') {
      emit_bytes("\n");
    } else {
      emit_input(at, p_);
    }
  }
  void flush_text() {
    if (buffered_) {
      buffered_ = false;
      if (!text_.empty()) handler_.text(text_);
      text_.clear();
    } else if (view_begin_ != nullptr) {
      const std::string_view view(view_begin_, static_cast<std::size_t>(view_end_ - view_begin_));
      view_begin_ = view_end_ = nullptr;
      handler_.text(view);
    }
  }

  // --- tags ----------------------------------------------------------------------------------
  void new_tag(bool end) {
    tag_name_.clear();
    end_tag_ = end;
    self_closing_ = false;
    attribute_count_ = 0;
    attribute_open_ = false;
    name_index_.clear();
  }
  AttributeSlot& current_attribute() { return slots_[attribute_count_]; }
  void new_attribute() {
    commit_attribute();
    if (slots_.size() == attribute_count_) slots_.emplace_back();
    AttributeSlot& slot = slots_[attribute_count_];
    slot.name.clear();
    slot.value.clear();
    slot.has_value = false;
    slot.repeats = 0;
    attribute_open_ = true;
    duplicate_ = false;
  }
  // When the name is complete: a name seen before makes the whole attribute go away.
  void check_duplicate() {
    const std::string_view name = current_attribute().name;
    if (attribute_count_ <= LINEAR_DUPLICATE_CHECK) {
      for (std::size_t i = 0; i < attribute_count_; ++i) {
        if (slots_[i].name == name) {
          duplicate_ = true;
          duplicate_of_ = i;
          return;
        }
      }
      return;
    }
    if (name_index_.empty()) {
      name_index_.assign(64, 0);
      for (std::size_t i = 0; i < attribute_count_; ++i) index_name(i);
    }
    duplicate_ = false;
    const std::size_t mask = name_index_.size() - 1;
    for (std::size_t at = hash_name(name) & mask; name_index_[at] != 0; at = (at + 1) & mask) {
      if (slots_[name_index_[at] - 1].name == name) {
        duplicate_ = true;
        duplicate_of_ = name_index_[at] - 1;
        return;
      }
    }
  }
  static std::size_t hash_name(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    // FNV's low bits are weak for names that differ only in their last characters; mix.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
  // Open addressing over slot numbers (plus one; zero is a free place), kept at most half full.
  void index_name(std::size_t slot) {
    if ((slot + 1) * 2 > name_index_.size()) {
      std::vector<std::uint32_t> old = std::move(name_index_);
      name_index_.assign(old.size() * 2, 0);
      for (std::uint32_t entry : old) {
        if (entry != 0) place(entry);
      }
    }
    place(static_cast<std::uint32_t>(slot + 1));
  }
  void place(std::uint32_t entry) {
    const std::size_t mask = name_index_.size() - 1;
    std::size_t at = hash_name(slots_[entry - 1].name) & mask;
    while (name_index_[at] != 0) at = (at + 1) & mask;
    name_index_[at] = entry;
  }
  void commit_attribute() {
    if (!attribute_open_) return;
    attribute_open_ = false;
    if (duplicate_) {
      std::uint32_t& repeats = slots_[duplicate_of_].repeats;
      if (repeats != UINT32_MAX) ++repeats;
      return;
    }
    if (!name_index_.empty()) index_name(attribute_count_);
    ++attribute_count_;
  }
  void emit_tag();

  // --- other tokens --------------------------------------------------------------------------
  void emit_comment() {
    flush_text();
    handler_.comment(comment_);
  }
  void new_doctype() {
    doctype_name_.clear();
    doctype_public_.clear();
    doctype_system_.clear();
    has_doctype_name_ = has_public_ = has_system_ = false;
    force_quirks_ = false;
  }
  void emit_doctype() {
    flush_text();
    Doctype doctype;
    if (has_doctype_name_) doctype.name = doctype_name_;
    if (has_public_) doctype.public_id = doctype_public_;
    if (has_system_) doctype.system_id = doctype_system_;
    doctype.force_quirks = force_quirks_;
    handler_.doctype(doctype);
  }

  // --- character references --------------------------------------------------------------------
  void character_reference(bool in_attribute);
  void reference_literal(bool in_attribute, const char* b, const char* e) {
    if (in_attribute) {
      current_attribute().value.append(std::string_view(b, static_cast<std::size_t>(e - b)));
    } else {
      emit_input(b, e);
    }
  }
  void reference_text(bool in_attribute, std::string_view bytes) {
    if (in_attribute) {
      current_attribute().value.append(bytes);
    } else {
      emit_bytes(bytes);
    }
  }

  // The end tag being read in RCDATA, RAWTEXT or script data closes the element only when it is
  // the element's own.
  bool appropriate_end_tag() const { return tag_name_ == last_start_tag_; }
  // Not an end tag after all: "</" and the letters read go out as text.
  void emit_end_tag_prefix(const char* at) { emit_input(less_than_, at); }

  const char* p_;
  const char* end_;
  Handler& handler_;
  bool token_stream_;
  State state_ = State::data;

  const char* view_begin_ = nullptr;
  const char* view_end_ = nullptr;
  bool buffered_ = false;
  std::string text_;

  const char* less_than_ = nullptr;  // where the "<" of a possible end tag is
  std::string tag_name_;
  bool end_tag_ = false;
  bool self_closing_ = false;
  std::string last_start_tag_;
  // Slots outlive their tag so that their strings keep their capacity; a deque never moves them.
  std::deque<AttributeSlot> slots_;
  std::size_t attribute_count_ = 0;
  bool attribute_open_ = false;
  bool duplicate_ = false;
  std::size_t duplicate_of_ = 0;           // the slot a duplicate repeats
  std::vector<std::uint32_t> name_index_;  // empty until a tag has many attributes
  std::vector<Attribute> attributes_;

  std::string temporary_;  // script data double escape: the tag name read so far
  std::string comment_;
  std::string doctype_name_;
  std::string doctype_public_;
  std::string doctype_system_;
  bool has_doctype_name_ = false;
  bool has_public_ = false;
  bool has_system_ = false;
  bool force_quirks_ = false;
};

void Tokenizer::emit_tag() {
  commit_attribute();
  flush_text();
  state_ = State::data;
  if (end_tag_) {
    handler_.end_tag(tag_name_);
    return;
  }
  attributes_.clear();
  for (std::size_t i = 0; i < attribute_count_; ++i) {
    const AttributeSlot& slot = slots_[i];
    attributes_.push_back(Attribute{slot.name, slot.value, slot.has_value, slot.repeats});
  }
  handler_.start_tag(tag_name_, attributes_, self_closing_);
  if (token_stream_) {
    last_start_tag_ = tag_name_;
    return;
  }
  // What a browser's tree builder tells its tokenizer after these elements (scripting off, so
  // noscript is ordinary markup). The last start tag matters only inside such content, so only
  // these tags need to be remembered.
  const std::string_view name = tag_name_;
  if (name == "title" || name == "textarea") {
    state_ = State::rcdata;
  } else if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes") {
    state_ = State::rawtext;
  } else if (name == "script") {
    state_ = State::script_data;
  } else if (name == "plaintext") {
    state_ = State::plaintext;
  } else {
    if (self_closing_) handler_.end_tag(tag_name_);
    return;
  }
  last_start_tag_ = tag_name_;
}

void Tokenizer::character_reference(bool in_attribute) {
  const char* amp = p_ - 1;
  if (p_ == end_) {
    reference_literal(in_attribute, amp, p_);
    return;
  }
  const int first = static_cast<unsigned char>(*p_);
  if (first == '#') {
    const char* q = p_ + 1;
    bool hex = false;
    if (q != end_ && (*q == 'x' || *q == 'X')) {
      hex = true;
      ++q;
    }
    const char* digits = q;
    std::uint32_t value = 0;
    for (; q != end_; ++q) {
      const int c = static_cast<unsigned char>(*q);
      int digit;
      if (is_digit(c)) {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        break;
      }
      // Any value past the last code point reads the same, so stop growing there.
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
    }
    if (q == digits) {  // "&#" or "&#x" without digits is text
      reference_literal(in_attribute, amp, q);
      p_ = q;
      return;
    }
    if (q != end_ && *q == ';') ++q;
    p_ = q;
    char buffer[8];
    reference_text(in_attribute, encode(numeric_reference_value(value), buffer));
    return;
  }
  if (!is_alnum(first)) {
    reference_literal(in_attribute, amp, p_);
    return;
  }

  // The longest name in the table that the input starts with; the table is sorted, so each
  // further character narrows the range of names that can still match.
  const auto table = detail::named_references();
  static const std::array<std::pair<std::uint16_t, std::uint16_t>, 128> by_first = [table] {
    std::array<std::pair<std::uint16_t, std::uint16_t>, 128> ranges{};
    for (std::size_t i = table.size(); i-- > 0;) {
      auto& range = ranges[static_cast<unsigned char>(table[i].name[0])];
      if (range.second == 0) range.second = static_cast<std::uint16_t>(i + 1);
      range.first = static_cast<std::uint16_t>(i);
    }
    return ranges;
  }();
  std::size_t lo = by_first[static_cast<std::size_t>(first)].first;
  std::size_t hi = by_first[static_cast<std::size_t>(first)].second;
  const detail::NamedReference* match = nullptr;
  std::size_t match_length = 0;
  if (lo < hi && table[lo].name.size() == 1) {
    match = &table[lo];
    match_length = 1;
  }
  const std::size_t available = static_cast<std::size_t>(end_ - p_);
  const std::size_t limit = std::min(available, detail::MAX_NAMED_REFERENCE_LENGTH);
  // The first character is settled by the index, so narrowing starts at the second.
  for (std::size_t k = 1; k < limit && lo < hi; ++k) {
    const char c = p_[k];
    const auto begin = table.begin();
    lo = static_cast<std::size_t>(
        std::partition_point(begin + static_cast<std::ptrdiff_t>(lo), begin + static_cast<std::ptrdiff_t>(hi),
                             [&](const detail::NamedReference& r) { return r.name.size() <= k || r.name[k] < c; }) -
        begin);
    hi = static_cast<std::size_t>(
        std::partition_point(begin + static_cast<std::ptrdiff_t>(lo), begin + static_cast<std::ptrdiff_t>(hi),
                             [&](const detail::NamedReference& r) { return r.name[k] == c; }) -
        begin);
    if (lo == hi) break;
    if (table[lo].name.size() == k + 1) {
      match = &table[lo];
      match_length = k + 1;
    }
    if (c == ';') break;
  }
  if (match == nullptr) {
    // Not a reference: the "&" is text and what follows is read as usual.
    reference_literal(in_attribute, amp, p_);
    return;
  }
  const char* after = p_ + match_length;
  if (in_attribute && match->name.back() != ';' && after != end_ &&
      (*after == '=' || is_alnum(static_cast<unsigned char>(*after)))) {
    // In attribute values, "&copy=" and the like stay as written (old query strings).
    reference_literal(in_attribute, amp, after);
    p_ = after;
    return;
  }
  p_ = after;
  char buffer[8];
  std::string_view bytes = encode(match->first, buffer);
  if (match->second != 0) bytes = encode(match->second, buffer, bytes.size());
  reference_text(in_attribute, bytes);
}

// --- text content ------------------------------------------------------------------------
bool Tokenizer::data_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_DATA);
  emit_input(at, p_);
  at = p_;
  const int c = next();
  switch (c) {
    case END:
      return false;
    case '<':
      less_than_ = at;
      state_ = State::tag_open;
      break;
    case '&':
      character_reference(false);
      break;
    case '\n':
      emit_bytes("\n");
      break;  // from CR
    default:
      emit_input(at, p_);
      break;  // NUL stays in data
  }
  return true;
}

bool Tokenizer::rcdata_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_DATA);
  emit_input(at, p_);
  at = p_;
  const int c = next();
  switch (c) {
    case END:
      return false;
    case '<':
      less_than_ = at;
      state_ = State::rcdata_less_than;
      break;
    case '&':
      character_reference(false);
      break;
    case '\n':
      emit_bytes("\n");
      break;
    default:
      emit_bytes(REPLACEMENT);
      break;
  }
  return true;
}

bool Tokenizer::rawtext_or_script_data_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_RAWTEXT);
  emit_input(at, p_);
  at = p_;
  const int c = next();
  switch (c) {
    case END:
      return false;
    case '<':
      less_than_ = at;
      state_ = state_ == State::rawtext ? State::rawtext_less_than : State::script_less_than;
      break;
    case '\n':
      emit_bytes("\n");
      break;
    default:
      emit_bytes(REPLACEMENT);
      break;
  }
  return true;
}

bool Tokenizer::plaintext_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_PLAINTEXT);
  emit_input(at, p_);
  const int c = next();
  if (c == END) return false;
  emit_bytes(c == '\n' ? std::string_view("\n") : REPLACEMENT);
  return true;
}

// --- tags ----------------------------------------------------------------------------------
bool Tokenizer::tag_open_state() {
  const char* at = p_;
  const int c = next();
  if (c == '!') {
    state_ = State::markup_declaration_open;
  } else if (c == '/') {
    state_ = State::end_tag_open;
  } else if (is_alpha(c)) {
    new_tag(false);
    p_ = at;
    state_ = State::tag_name;
  } else if (c == '?') {
    comment_.clear();
    p_ = at;
    state_ = State::bogus_comment;
  } else {
    emit_input(less_than_, at);
    p_ = at;
    state_ = State::data;
  }
  return true;
}

bool Tokenizer::end_tag_open_state() {
  const char* at = p_;
  const int c = next();
  if (is_alpha(c)) {
    new_tag(true);
    p_ = at;
    state_ = State::tag_name;
  } else if (c == '>') {
    state_ = State::data;
  } else if (c == END) {
    emit_input(less_than_, at);
    return false;
  } else {
    comment_.clear();
    p_ = at;
    state_ = State::bogus_comment;
  }
  return true;
}

bool Tokenizer::tag_name_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_TAG_NAME);
  const std::size_t from = tag_name_.size();
  tag_name_.append(at, p_);
  lower_ascii_from(tag_name_, from);
  const int c = next();
  if (is_space(c)) {
    state_ = State::before_attribute_name;
  } else if (c == '/') {
    state_ = State::self_closing_start_tag;
  } else if (c == '>') {
    emit_tag();
  } else if (c == 0) {
    tag_name_.append(REPLACEMENT);
  } else {
    return false;  // END inside a tag drops the tag
  }
  return true;
}

bool Tokenizer::before_attribute_name_state() {
  const char* at = p_;
  const int c = next();
  if (is_space(c)) return true;
  if (c == '/' || c == '>' || c == END) {
    p_ = at;
    state_ = State::after_attribute_name;
  } else if (c == '=') {
    new_attribute();
    current_attribute().name.push_back('=');
    state_ = State::attribute_name;
  } else {
    new_attribute();
    p_ = at;
    state_ = State::attribute_name;
  }
  return true;
}

bool Tokenizer::attribute_name_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_ATTR_NAME);
  std::string& name = current_attribute().name;
  const std::size_t from = name.size();
  name.append(at, p_);
  lower_ascii_from(name, from);
  at = p_;
  const int c = next();
  if (c == 0) {
    name.append(REPLACEMENT);
  } else if (c == '=') {
    check_duplicate();
    current_attribute().has_value = true;
    state_ = State::before_attribute_value;
  } else {
    check_duplicate();
    p_ = at;
    state_ = State::after_attribute_name;
  }
  return true;
}

bool Tokenizer::after_attribute_name_state() {
  const char* at = p_;
  const int c = next();
  if (is_space(c)) return true;
  if (c == '/') {
    state_ = State::self_closing_start_tag;
  } else if (c == '=') {
    current_attribute().has_value = true;
    state_ = State::before_attribute_value;
  } else if (c == '>') {
    emit_tag();
  } else if (c == END) {
    return false;
  } else {
    new_attribute();
    p_ = at;
    state_ = State::attribute_name;
  }
  return true;
}

bool Tokenizer::before_attribute_value_state() {
  const char* at = p_;
  const int c = next();
  if (is_space(c)) return true;
  if (c == '"') {
    state_ = State::attribute_value_double;
  } else if (c == '\'') {
    state_ = State::attribute_value_single;
  } else if (c == '>') {
    emit_tag();
  } else {
    p_ = at;
    state_ = State::attribute_value_unquoted;
  }
  return true;
}

bool Tokenizer::attribute_value_quoted_state() {
  const char* at = p_;
  const bool dbl = state_ == State::attribute_value_double;
  p_ = scan(p_, dbl ? STOP_VALUE_DOUBLE : STOP_VALUE_SINGLE);
  std::string& value = current_attribute().value;
  value.append(at, p_);
  const int c = next();
  if (c == (dbl ? '"' : '\'')) {
    state_ = State::after_attribute_value_quoted;
  } else if (c == '&') {
    character_reference(true);
  } else if (c == '\n') {
    value.push_back('\n');
  } else if (c == 0) {
    value.append(REPLACEMENT);
  } else {
    return false;
  }
  return true;
}

bool Tokenizer::attribute_value_unquoted_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_VALUE_BARE);
  std::string& value = current_attribute().value;
  value.append(at, p_);
  const int c = next();
  if (is_space(c)) {
    state_ = State::before_attribute_name;
  } else if (c == '&') {
    character_reference(true);
  } else if (c == '>') {
    emit_tag();
  } else if (c == 0) {
    value.append(REPLACEMENT);
  } else {
    return false;
  }
  return true;
}

bool Tokenizer::after_attribute_value_quoted_state() {
  const char* at = p_;
  const int c = next();
  if (is_space(c)) {
    state_ = State::before_attribute_name;
  } else if (c == '/') {
    state_ = State::self_closing_start_tag;
  } else if (c == '>') {
    emit_tag();
  } else if (c == END) {
    return false;
  } else {
    p_ = at;
    state_ = State::before_attribute_name;
  }
  return true;
}

bool Tokenizer::self_closing_start_tag_state() {
  const char* at = p_;
  const int c = next();
  if (c == '>') {
    self_closing_ = true;
    emit_tag();
  } else if (c == END) {
    return false;
  } else {
    p_ = at;
    state_ = State::before_attribute_name;
  }
  return true;
}

// --- end tags inside RCDATA, RAWTEXT and script data -------------------------------------
bool Tokenizer::rcdata_or_rawtext_less_than_state() {
  const char* at = p_;
  const bool rc = state_ == State::rcdata_less_than;
  const int c = next();
  if (c == '/') {
    state_ = rc ? State::rcdata_end_tag_open : State::rawtext_end_tag_open;
  } else {
    emit_input(less_than_, at);
    p_ = at;
    state_ = rc ? State::rcdata : State::rawtext;
  }
  return true;
}

bool Tokenizer::text_end_tag_open_state() {
  const char* at = p_;
  const State s = state_;
  const int c = next();
  p_ = at;
  if (is_alpha(c)) {
    new_tag(true);
    state_ = s == State::rcdata_end_tag_open    ? State::rcdata_end_tag_name
             : s == State::rawtext_end_tag_open ? State::rawtext_end_tag_name
             : s == State::script_end_tag_open  ? State::script_end_tag_name
                                                : State::script_escaped_end_tag_name;
  } else {
    emit_end_tag_prefix(at);
    state_ = s == State::rcdata_end_tag_open    ? State::rcdata
             : s == State::rawtext_end_tag_open ? State::rawtext
             : s == State::script_end_tag_open  ? State::script_data
                                                : State::script_escaped;
  }
  return true;
}

bool Tokenizer::text_end_tag_name_state() {
  const char* at = p_;
  const State s = state_;
  const int c = next();
  if (is_alpha(c)) {
    tag_name_.push_back(to_lower(c));
    return true;
  }
  if (appropriate_end_tag()) {
    if (is_space(c)) {
      state_ = State::before_attribute_name;
      return true;
    }
    if (c == '/') {
      state_ = State::self_closing_start_tag;
      return true;
    }
    if (c == '>') {
      emit_tag();
      return true;
    }
  }
  emit_end_tag_prefix(at);
  p_ = at;
  state_ = s == State::rcdata_end_tag_name    ? State::rcdata
           : s == State::rawtext_end_tag_name ? State::rawtext
           : s == State::script_end_tag_name  ? State::script_data
                                              : State::script_escaped;
  return true;
}

// --- script data escapes -------------------------------------------------------------------
bool Tokenizer::script_less_than_state() {
  const char* at = p_;
  const int c = next();
  if (c == '/') {
    state_ = State::script_end_tag_open;
  } else if (c == '!') {
    emit_input(less_than_, p_);
    state_ = State::script_escape_start;
  } else {
    emit_input(less_than_, at);
    p_ = at;
    state_ = State::script_data;
  }
  return true;
}

bool Tokenizer::script_escape_start_state() {
  const char* at = p_;
  const int c = next();
  if (c == '-') {
    emit_input(at, p_);
    state_ = state_ == State::script_escape_start ? State::script_escape_start_dash : State::script_escaped_dash_dash;
  } else {
    p_ = at;
    state_ = State::script_data;
  }
  return true;
}

bool Tokenizer::script_escaped_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_ESCAPED);
  emit_input(at, p_);
  at = p_;
  const int c = next();
  if (c == '-') {
    emit_input(at, p_);
    state_ = State::script_escaped_dash;
  } else if (c == '<') {
    less_than_ = at;
    state_ = State::script_escaped_less_than;
  } else if (c == '\n') {
    emit_bytes("\n");
  } else if (c == 0) {
    emit_bytes(REPLACEMENT);
  } else {
    return false;
  }
  return true;
}

bool Tokenizer::script_escaped_dash_state() {
  const char* at = p_;
  const bool dash_dash = state_ == State::script_escaped_dash_dash;
  const int c = next();
  if (c == '-') {
    emit_input(at, p_);
    state_ = State::script_escaped_dash_dash;
  } else if (c == '<') {
    less_than_ = at;
    state_ = State::script_escaped_less_than;
  } else if (c == '>' && dash_dash) {
    emit_input(at, p_);
    state_ = State::script_data;
  } else if (c == 0) {
    emit_bytes(REPLACEMENT);
    state_ = State::script_escaped;
  } else if (c == END) {
    return false;
  } else {
    emit_consumed(c, at);
    state_ = State::script_escaped;
  }
  return true;
}

bool Tokenizer::script_escaped_less_than_state() {
  const char* at = p_;
  const int c = next();
  if (c == '/') {
    state_ = State::script_escaped_end_tag_open;
  } else if (is_alpha(c)) {
    temporary_.clear();
    emit_input(less_than_, at);
    p_ = at;
    state_ = State::script_double_escape_start;
  } else {
    emit_input(less_than_, at);
    p_ = at;
    state_ = State::script_escaped;
  }
  return true;
}

bool Tokenizer::script_double_escape_boundary_state() {
  const char* at = p_;
  const bool start = state_ == State::script_double_escape_start;
  const int c = next();
  if (is_space(c) || c == '/' || c == '>') {
    const bool script = temporary_ == "script";
    state_ = start == script ? State::script_double_escaped : State::script_escaped;
    emit_consumed(c, at);
  } else if (is_alpha(c)) {
    // Only "script" matters, so a longer name need not be kept whole.
    if (temporary_.size() <= 6) temporary_.push_back(to_lower(c));
    emit_input(at, p_);
  } else {
    p_ = at;
    state_ = start ? State::script_escaped : State::script_double_escaped;
  }
  return true;
}

bool Tokenizer::script_double_escaped_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_ESCAPED);
  emit_input(at, p_);
  at = p_;
  const int c = next();
  if (c == '-') {
    emit_input(at, p_);
    state_ = State::script_double_escaped_dash;
  } else if (c == '<') {
    emit_input(at, p_);
    state_ = State::script_double_escaped_less_than;
  } else if (c == '\n') {
    emit_bytes("\n");
  } else if (c == 0) {
    emit_bytes(REPLACEMENT);
  } else {
    return false;
  }
  return true;
}

bool Tokenizer::script_double_escaped_dash_state() {
  const char* at = p_;
  const bool dash_dash = state_ == State::script_double_escaped_dash_dash;
  const int c = next();
  if (c == '-') {
    emit_input(at, p_);
    state_ = State::script_double_escaped_dash_dash;
  } else if (c == '<') {
    emit_input(at, p_);
    state_ = State::script_double_escaped_less_than;
  } else if (c == '>' && dash_dash) {
    emit_input(at, p_);
    state_ = State::script_data;
  } else if (c == 0) {
    emit_bytes(REPLACEMENT);
    state_ = State::script_double_escaped;
  } else if (c == END) {
    return false;
  } else {
    emit_consumed(c, at);
    state_ = State::script_double_escaped;
  }
  return true;
}

bool Tokenizer::script_double_escaped_less_than_state() {
  const char* at = p_;
  const int c = next();
  if (c == '/') {
    temporary_.clear();
    emit_input(at, p_);
    state_ = State::script_double_escape_end;
  } else {
    p_ = at;
    state_ = State::script_double_escaped;
  }
  return true;
}

// --- comments ------------------------------------------------------------------------------
bool Tokenizer::markup_declaration_open_state() {
  const std::size_t left = static_cast<std::size_t>(end_ - p_);
  if (left >= 2 && p_[0] == '-' && p_[1] == '-') {
    p_ += 2;
    comment_.clear();
    state_ = State::comment_start;
  } else if (left >= 7 && equals_ignoring_ascii_case(p_, "DOCTYPE")) {
    p_ += 7;
    state_ = State::doctype;
  } else if (left >= 7 && std::memcmp(p_, "[CDATA[", 7) == 0) {
    // CDATA sections exist only in foreign content (SVG, MathML), which these pages are
    // not read as; in HTML the section is a bogus comment.
    p_ += 7;
    comment_.assign("[CDATA[");
    state_ = State::bogus_comment;
  } else {
    comment_.clear();
    state_ = State::bogus_comment;
  }
  return true;
}

bool Tokenizer::bogus_comment_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_BOGUS);
  comment_.append(at, p_);
  const int c = next();
  if (c == '>') {
    state_ = State::data;
    emit_comment();
  } else if (c == END) {
    emit_comment();
    return false;
  } else if (c == '\n') {
    comment_.push_back('\n');
  } else {
    comment_.append(REPLACEMENT);
  }
  return true;
}

bool Tokenizer::comment_start_state() {
  const char* at = p_;
  const int c = next();
  if (c == '-') {
    state_ = State::comment_start_dash;
  } else if (c == '>') {
    state_ = State::data;
    emit_comment();
  } else {
    p_ = at;
    state_ = State::comment;
  }
  return true;
}

bool Tokenizer::comment_start_dash_state() {
  const char* at = p_;
  const int c = next();
  if (c == '-') {
    state_ = State::comment_end;
  } else if (c == '>') {
    state_ = State::data;
    emit_comment();
  } else if (c == END) {
    emit_comment();
    return false;
  } else {
    comment_.push_back('-');
    p_ = at;
    state_ = State::comment;
  }
  return true;
}

bool Tokenizer::comment_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_COMMENT);
  comment_.append(at, p_);
  const int c = next();
  if (c == '<') {
    comment_.push_back('<');
    state_ = State::comment_less_than;
  } else if (c == '-') {
    state_ = State::comment_end_dash;
  } else if (c == '\n') {
    comment_.push_back('\n');
  } else if (c == 0) {
    comment_.append(REPLACEMENT);
  } else {
    emit_comment();
    return false;
  }
  return true;
}

bool Tokenizer::comment_less_than_state() {
  const char* at = p_;
  const int c = next();
  if (c == '!') {
    comment_.push_back('!');
    state_ = State::comment_less_than_bang;
  } else if (c == '<') {
    comment_.push_back('<');
  } else {
    p_ = at;
    state_ = State::comment;
  }
  return true;
}

bool Tokenizer::comment_less_than_bang_state() {
  const char* at = p_;
  const int c = next();
  p_ = at;
  if (c == '-') {
    ++p_;
    state_ = State::comment_less_than_bang_dash;
  } else {
    state_ = State::comment;
  }
  return true;
}

bool Tokenizer::comment_less_than_bang_dash_state() {
  const char* at = p_;
  const int c = next();
  p_ = at;
  if (c == '-') {
    ++p_;
    state_ = State::comment_less_than_bang_dash_dash;
  } else {
    state_ = State::comment_end_dash;
  }
  return true;
}

bool Tokenizer::comment_less_than_bang_dash_dash_state() {
  // "<!--" inside a comment is only an error; the comment goes on to its end.
  state_ = State::comment_end;
  return true;
}

bool Tokenizer::comment_end_dash_state() {
  const char* at = p_;
  const int c = next();
  if (c == '-') {
    state_ = State::comment_end;
  } else if (c == END) {
    emit_comment();
    return false;
  } else {
    comment_.push_back('-');
    p_ = at;
    state_ = State::comment;
  }
  return true;
}

bool Tokenizer::comment_end_state() {
  const char* at = p_;
  const int c = next();
  if (c == '>') {
    state_ = State::data;
    emit_comment();
  } else if (c == '!') {
    state_ = State::comment_end_bang;
  } else if (c == '-') {
    comment_.push_back('-');
  } else if (c == END) {
    emit_comment();
    return false;
  } else {
    comment_.append("--");
    p_ = at;
    state_ = State::comment;
  }
  return true;
}

bool Tokenizer::comment_end_bang_state() {
  const char* at = p_;
  const int c = next();
  if (c == '-') {
    comment_.append("--!");
    state_ = State::comment_end_dash;
  } else if (c == '>') {
    state_ = State::data;
    emit_comment();
  } else if (c == END) {
    emit_comment();
    return false;
  } else {
    comment_.append("--!");
    p_ = at;
    state_ = State::comment;
  }
  return true;
}

// --- DOCTYPE -------------------------------------------------------------------------------
bool Tokenizer::doctype_state() {
  const char* at = p_;
  const int c = next();
  if (c == END) {
    new_doctype();
    force_quirks_ = true;
    emit_doctype();
    return false;
  }
  if (!is_space(c)) p_ = at;
  state_ = State::before_doctype_name;
  return true;
}

bool Tokenizer::before_doctype_name_state() {
  const int c = next();
  if (is_space(c)) return true;
  new_doctype();
  if (c == '>' || c == END) {
    force_quirks_ = true;
    emit_doctype();
    if (c == END) return false;
    state_ = State::data;
    return true;
  }
  has_doctype_name_ = true;
  if (c == 0) {
    doctype_name_.append(REPLACEMENT);
  } else {
    doctype_name_.push_back(to_lower(c));
  }
  state_ = State::doctype_name;
  return true;
}

bool Tokenizer::doctype_name_state() {
  const int c = next();
  if (is_space(c)) {
    state_ = State::after_doctype_name;
  } else if (c == '>') {
    state_ = State::data;
    emit_doctype();
  } else if (c == 0) {
    doctype_name_.append(REPLACEMENT);
  } else if (c == END) {
    force_quirks_ = true;
    emit_doctype();
    return false;
  } else {
    doctype_name_.push_back(to_lower(c));
  }
  return true;
}

bool Tokenizer::after_doctype_name_state() {
  const char* at = p_;
  const int c = next();
  if (is_space(c)) return true;
  if (c == '>') {
    state_ = State::data;
    emit_doctype();
  } else if (c == END) {
    force_quirks_ = true;
    emit_doctype();
    return false;
  } else if (end_ - at >= 6 && equals_ignoring_ascii_case(at, "PUBLIC")) {
    p_ = at + 6;
    state_ = State::after_doctype_public_keyword;
  } else if (end_ - at >= 6 && equals_ignoring_ascii_case(at, "SYSTEM")) {
    p_ = at + 6;
    state_ = State::after_doctype_system_keyword;
  } else {
    force_quirks_ = true;
    p_ = at;
    state_ = State::bogus_doctype;
  }
  return true;
}

bool Tokenizer::doctype_identifier_start_state() {
  const char* at = p_;
  const bool system = state_ == State::after_doctype_system_keyword || state_ == State::before_doctype_system_id;
  const bool keyword = state_ == State::after_doctype_public_keyword || state_ == State::after_doctype_system_keyword;
  const int c = next();
  if (is_space(c)) {
    if (keyword) {
      state_ = system ? State::before_doctype_system_id : State::before_doctype_public_id;
    }
  } else if (c == '"' || c == '\'') {
    if (system) {
      has_system_ = true;
      doctype_system_.clear();
      state_ = c == '"' ? State::doctype_system_id_double : State::doctype_system_id_single;
    } else {
      has_public_ = true;
      doctype_public_.clear();
      state_ = c == '"' ? State::doctype_public_id_double : State::doctype_public_id_single;
    }
  } else if (c == '>') {
    force_quirks_ = true;
    state_ = State::data;
    emit_doctype();
  } else if (c == END) {
    force_quirks_ = true;
    emit_doctype();
    return false;
  } else {
    force_quirks_ = true;
    p_ = at;
    state_ = State::bogus_doctype;
  }
  return true;
}

bool Tokenizer::doctype_identifier_state() {
  const bool system = state_ == State::doctype_system_id_double || state_ == State::doctype_system_id_single;
  const int quote = state_ == State::doctype_public_id_double || state_ == State::doctype_system_id_double ? '"' : '\'';
  std::string& id = system ? doctype_system_ : doctype_public_;
  const int c = next();
  if (c == quote) {
    state_ = system ? State::after_doctype_system_id : State::after_doctype_public_id;
  } else if (c == 0) {
    id.append(REPLACEMENT);
  } else if (c == '>') {
    force_quirks_ = true;
    state_ = State::data;
    emit_doctype();
  } else if (c == END) {
    force_quirks_ = true;
    emit_doctype();
    return false;
  } else {
    id.push_back(static_cast<char>(c));
  }
  return true;
}

bool Tokenizer::after_doctype_public_id_state() {
  const char* at = p_;
  const int c = next();
  if (is_space(c)) {
    state_ = State::between_doctype_public_and_system_ids;
  } else if (c == '>') {
    state_ = State::data;
    emit_doctype();
  } else if (c == '"' || c == '\'') {
    has_system_ = true;
    doctype_system_.clear();
    state_ = c == '"' ? State::doctype_system_id_double : State::doctype_system_id_single;
  } else if (c == END) {
    force_quirks_ = true;
    emit_doctype();
    return false;
  } else {
    force_quirks_ = true;
    p_ = at;
    state_ = State::bogus_doctype;
  }
  return true;
}

bool Tokenizer::after_doctype_system_id_state() {
  const char* at = p_;
  const int c = next();
  if (is_space(c)) return true;
  if (c == '>') {
    state_ = State::data;
    emit_doctype();
  } else if (c == END) {
    force_quirks_ = true;
    emit_doctype();
    return false;
  } else {
    p_ = at;  // an error, but the DOCTYPE keeps its mode
    state_ = State::bogus_doctype;
  }
  return true;
}

bool Tokenizer::bogus_doctype_state() {
  const int c = next();
  if (c == '>') {
    state_ = State::data;
    emit_doctype();
  } else if (c == END) {
    emit_doctype();
    return false;
  }
  return true;
}

// --- CDATA sections (only as a starting state) -------------------------------------------
bool Tokenizer::cdata_section_state() {
  const char* at = p_;
  p_ = scan(p_, STOP_CDATA);
  emit_input(at, p_);
  at = p_;
  const int c = next();
  if (c == ']') {
    state_ = State::cdata_section_bracket;
  } else if (c == '\n') {
    emit_bytes("\n");
  } else {
    return false;
  }
  return true;
}

bool Tokenizer::cdata_section_bracket_state() {
  const char* at = p_;
  const int c = next();
  if (c == ']') {
    state_ = State::cdata_section_end;
  } else {
    emit_bytes("]");
    p_ = at;
    state_ = State::cdata_section;
  }
  return true;
}

bool Tokenizer::cdata_section_end_state() {
  const char* at = p_;
  const int c = next();
  if (c == ']') {
    emit_bytes("]");
  } else if (c == '>') {
    state_ = State::data;
  } else {
    emit_bytes("]]");
    p_ = at;
    state_ = State::cdata_section;
  }
  return true;
}

bool Tokenizer::step() {
  switch (state_) {
    case State::data:
      return data_state();
    case State::rcdata:
      return rcdata_state();
    case State::rawtext:
      return rawtext_or_script_data_state();
    case State::script_data:
      return rawtext_or_script_data_state();
    case State::plaintext:
      return plaintext_state();
    case State::tag_open:
      return tag_open_state();
    case State::end_tag_open:
      return end_tag_open_state();
    case State::tag_name:
      return tag_name_state();
    case State::before_attribute_name:
      return before_attribute_name_state();
    case State::attribute_name:
      return attribute_name_state();
    case State::after_attribute_name:
      return after_attribute_name_state();
    case State::before_attribute_value:
      return before_attribute_value_state();
    case State::attribute_value_double:
      return attribute_value_quoted_state();
    case State::attribute_value_single:
      return attribute_value_quoted_state();
    case State::attribute_value_unquoted:
      return attribute_value_unquoted_state();
    case State::after_attribute_value_quoted:
      return after_attribute_value_quoted_state();
    case State::self_closing_start_tag:
      return self_closing_start_tag_state();
    case State::rcdata_less_than:
      return rcdata_or_rawtext_less_than_state();
    case State::rawtext_less_than:
      return rcdata_or_rawtext_less_than_state();
    case State::rcdata_end_tag_open:
      return text_end_tag_open_state();
    case State::rawtext_end_tag_open:
      return text_end_tag_open_state();
    case State::script_end_tag_open:
      return text_end_tag_open_state();
    case State::script_escaped_end_tag_open:
      return text_end_tag_open_state();
    case State::rcdata_end_tag_name:
      return text_end_tag_name_state();
    case State::rawtext_end_tag_name:
      return text_end_tag_name_state();
    case State::script_end_tag_name:
      return text_end_tag_name_state();
    case State::script_escaped_end_tag_name:
      return text_end_tag_name_state();
    case State::script_less_than:
      return script_less_than_state();
    case State::script_escape_start:
      return script_escape_start_state();
    case State::script_escape_start_dash:
      return script_escape_start_state();
    case State::script_escaped:
      return script_escaped_state();
    case State::script_escaped_dash:
      return script_escaped_dash_state();
    case State::script_escaped_dash_dash:
      return script_escaped_dash_state();
    case State::script_escaped_less_than:
      return script_escaped_less_than_state();
    case State::script_double_escape_start:
      return script_double_escape_boundary_state();
    case State::script_double_escape_end:
      return script_double_escape_boundary_state();
    case State::script_double_escaped:
      return script_double_escaped_state();
    case State::script_double_escaped_dash:
      return script_double_escaped_dash_state();
    case State::script_double_escaped_dash_dash:
      return script_double_escaped_dash_state();
    case State::script_double_escaped_less_than:
      return script_double_escaped_less_than_state();
    case State::markup_declaration_open:
      return markup_declaration_open_state();
    case State::bogus_comment:
      return bogus_comment_state();
    case State::comment_start:
      return comment_start_state();
    case State::comment_start_dash:
      return comment_start_dash_state();
    case State::comment:
      return comment_state();
    case State::comment_less_than:
      return comment_less_than_state();
    case State::comment_less_than_bang:
      return comment_less_than_bang_state();
    case State::comment_less_than_bang_dash:
      return comment_less_than_bang_dash_state();
    case State::comment_less_than_bang_dash_dash:
      return comment_less_than_bang_dash_dash_state();
    case State::comment_end_dash:
      return comment_end_dash_state();
    case State::comment_end:
      return comment_end_state();
    case State::comment_end_bang:
      return comment_end_bang_state();
    case State::doctype:
      return doctype_state();
    case State::before_doctype_name:
      return before_doctype_name_state();
    case State::doctype_name:
      return doctype_name_state();
    case State::after_doctype_name:
      return after_doctype_name_state();
    case State::after_doctype_public_keyword:
      return doctype_identifier_start_state();
    case State::before_doctype_public_id:
      return doctype_identifier_start_state();
    case State::after_doctype_system_keyword:
      return doctype_identifier_start_state();
    case State::before_doctype_system_id:
      return doctype_identifier_start_state();
    case State::doctype_public_id_double:
      return doctype_identifier_state();
    case State::doctype_public_id_single:
      return doctype_identifier_state();
    case State::doctype_system_id_double:
      return doctype_identifier_state();
    case State::doctype_system_id_single:
      return doctype_identifier_state();
    case State::after_doctype_public_id:
      return after_doctype_public_id_state();
    case State::between_doctype_public_and_system_ids:
      return after_doctype_public_id_state();
    case State::after_doctype_system_id:
      return after_doctype_system_id_state();
    case State::bogus_doctype:
      return bogus_doctype_state();
    case State::cdata_section:
      return cdata_section_state();
    case State::cdata_section_bracket:
      return cdata_section_bracket_state();
    case State::cdata_section_end:
      return cdata_section_end_state();
  }
  return false;
}

void Tokenizer::run() {
  while (step()) {
  }
  flush_text();
  handler_.end_document();
}

}  // namespace

const Attribute* find_attribute(std::span<const Attribute> attributes, std::string_view name) {
  for (const Attribute& attribute : attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

std::optional<InitialState> initial_state_from_name(std::string_view name) {
  if (name == "Data state") return InitialState::data;
  if (name == "RCDATA state") return InitialState::rcdata;
  if (name == "RAWTEXT state") return InitialState::rawtext;
  if (name == "Script data state") return InitialState::script_data;
  if (name == "PLAINTEXT state") return InitialState::plaintext;
  if (name == "CDATA section state") return InitialState::cdata_section;
  return std::nullopt;
}

void tokenize(std::string_view utf8, Handler& handler, const TokenizerOptions& options) {
  Tokenizer tokenizer(utf8, handler, options);
  tokenizer.run();
}

}  // namespace kivanto::html
