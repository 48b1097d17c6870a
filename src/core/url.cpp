#include "core/url.hpp"

#include "core/text.hpp"
#include "core/utf8_replace.hpp"

namespace kivanto::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Space, C0 controls and DEL, plus the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F). Other
// splitters quietly drop tabs and line breaks, which would let "ht\tps" or a split host slip past
// a check that another component reads differently; refusing keeps every reader in agreement.
bool has_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return false;
  for (char c : text) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// RFC 3986 dec-octet: no leading zeros, 0..255.
bool is_dec_octet(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  if (text.size() > 1 && text.front() == '0') return false;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value <= 255;
}

bool is_ipv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    if (!is_dec_octet(text.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool is_h16(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// Counts the 16-bit groups of a ":"-separated run; the final group may be a dotted IPv4 address
// (two groups) when allowed. -1 when the run is malformed.
int count_groups(std::string_view run, bool ipv4_allowed_last) {
  if (run.empty()) return 0;
  int groups = 0;
  while (true) {
    const auto colon = run.find(':');
    const auto piece = run.substr(0, colon);
    if (colon == std::string_view::npos) {
      if (ipv4_allowed_last && piece.find('.') != std::string_view::npos) {
        return is_ipv4(piece) ? groups + 2 : -1;
      }
      return is_h16(piece) ? groups + 1 : -1;
    }
    if (!is_h16(piece)) return -1;
    ++groups;
    run.remove_prefix(colon + 1);
  }
}

bool is_ipv6(std::string_view text) {
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) return count_groups(text, true) == 8;
  const auto left = text.substr(0, gap);
  const auto right = text.substr(gap + 2);
  if (right.find("::") != std::string_view::npos) return false;
  const int left_groups = count_groups(left, false);
  const int right_groups = count_groups(right, true);
  return left_groups >= 0 && right_groups >= 0 && left_groups + right_groups <= 7;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool is_ipv_future(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  std::size_t i = 1;
  while (i < text.size() && is_hex(text[i])) ++i;
  if (i == 1 || i >= text.size() || text[i] != '.') return false;
  ++i;
  if (i >= text.size()) return false;
  constexpr std::string_view allowed = "-._~!$&'()*+,;=:";
  for (; i < text.size(); ++i) {
    if (!is_alpha(text[i]) && !is_digit(text[i]) && allowed.find(text[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Splits the authority into user information, host and port. false when its brackets are
// unbalanced or misplaced.
bool split_authority(SplitUrl& out) {
  const std::string_view authority = out.authority;
  const bool has_open = authority.find('[') != std::string_view::npos;
  const bool has_close = authority.find(']') != std::string_view::npos;
  if (has_open != has_close) return false;

  // The LAST "@" ends the user information: a host can never hold "@", a password may.
  std::string_view host_port = authority;
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    out.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out.password = std::string(userinfo.substr(colon + 1));
  }

  if (host_port.find('[') != std::string_view::npos || host_port.find(']') != std::string_view::npos) {
    // An IP literal: the whole host is one bracketed literal, optionally followed by ":port".
    if (host_port.front() != '[') return false;
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    const auto literal = host_port.substr(1, close - 1);
    auto rest = host_port.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (literal.find('[') != std::string_view::npos || rest.find('[') != std::string_view::npos ||
        rest.find(']') != std::string_view::npos) {
      return false;
    }
    if (!is_ipv6(literal) && !is_ipv_future(literal)) return false;
    out.host = std::string(literal);
    if (!rest.empty()) out.port_text = std::string(rest.substr(1));
    return true;
  }

  const auto colon = host_port.find(':');
  out.host = std::string(host_port.substr(0, colon));
  if (colon != std::string_view::npos) out.port_text = std::string(host_port.substr(colon + 1));
  return true;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      if (input == "/..") {
        input = "/";
      } else {
        input.remove_prefix(3);
      }
      const auto last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto next = input.find('/', input.front() == '/' ? 1 : 0);
      const auto segment = input.substr(0, next);
      output.append(segment);
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

// RFC 3986 section 5.2.3.
std::string merge_paths(const SplitUrl& base, std::string_view reference_path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(reference_path);
  const auto last = base.path.rfind('/');
  if (last == std::string::npos) return std::string(reference_path);
  return base.path.substr(0, last + 1) + std::string(reference_path);
}

// Form-decodes one key or value: "+" is a space, well-formed escapes are bytes, a malformed
// escape stays as written.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return text::utf8_with_replacement(bytes);
}

void append_authority(std::string& out, const SplitUrl& part) {
  if (part.has_authority) {
    out.append("//");
    out.append(part.authority);
  }
}

}  // namespace

std::string SplitUrl::hostname() const { return text::ascii_lower(host); }

Port SplitUrl::port() const {
  Port port;
  if (port_text.empty()) return port;
  port.present = true;
  // Leading zeros are allowed ("0443" is 443); the length bound keeps the value from overflowing.
  std::size_t significant = 0;
  long value = 0;
  for (char c : port_text) {
    if (!is_digit(c)) return port;
    if (significant > 0 || c != '0') ++significant;
    if (significant > 5) return port;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return port;
  port.valid = true;
  port.value = static_cast<int>(value);
  return port;
}

std::optional<SplitUrl> split_url(std::string_view text) {
  if (has_forbidden_character(text) || !text::is_valid_utf8(text)) return std::nullopt;

  SplitUrl out;
  std::string_view rest = text;

  const auto colon = rest.find(':');
  if (colon != std::string_view::npos && is_scheme(rest.substr(0, colon))) {
    out.scheme = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    out.has_authority = true;
    out.authority = std::string(rest.substr(0, end));
    rest.remove_prefix(out.authority.size());
    if (!split_authority(out)) return std::nullopt;
  }

  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    out.has_fragment = true;
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    out.has_query = true;
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  out.path = std::string(rest);
  return out;
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  const auto b = split_url(base);
  const auto r = split_url(reference);
  // Resolution is defined against an absolute address only.
  if (!b || !r || b->scheme.empty()) return std::nullopt;

  SplitUrl t;
  if (!r->scheme.empty()) {
    t = *r;
    t.path = remove_dot_segments(r->path);
  } else {
    t.scheme = b->scheme;
    if (r->has_authority) {
      t.has_authority = true;
      t.authority = r->authority;
      t.path = remove_dot_segments(r->path);
      t.has_query = r->has_query;
      t.query = r->query;
    } else {
      t.has_authority = b->has_authority;
      t.authority = b->authority;
      if (r->path.empty()) {
        t.path = b->path;
        t.has_query = r->has_query ? true : b->has_query;
        t.query = r->has_query ? r->query : b->query;
      } else {
        t.path = remove_dot_segments(r->path.front() == '/' ? r->path : merge_paths(*b, r->path));
        t.has_query = r->has_query;
        t.query = r->query;
      }
    }
    t.has_fragment = r->has_fragment;
    t.fragment = r->fragment;
  }

  // RFC 3986 section 5.3.
  std::string out;
  if (!t.scheme.empty()) {
    out.append(t.scheme);
    out.push_back(':');
  }
  append_authority(out, t);
  // Without an authority a path starting "//" would read back as one; RFC 3986 5.2.4 can yield
  // that ("a:/.//b"), so keep it a path.
  if (!t.has_authority && t.path.starts_with("//")) out.append("/.");
  out.append(t.path);
  if (t.has_query) {
    out.push_back('?');
    out.append(t.query);
  }
  if (t.has_fragment) {
    out.push_back('#');
    out.append(t.fragment);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string form_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == '-' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
    out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace kivanto::url
