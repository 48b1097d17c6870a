#pragma once
// The one URL splitter of the system (RFC 3986 generic syntax, read the way the address rules
// expect: scheme, authority, path, query, fragment; the authority into user information, host and
// port). Every rule that judges an address (configuration, redaction, transport, source address
// rules) splits it here, so they can never disagree about what a host is.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivanto::url {

struct Port {
  bool present = false;  // a non-empty port was written after the host
  bool valid = false;    // present and a decimal number 0..65535 (ASCII digits only)
  int value = 0;         // meaningful when valid
};

struct SplitUrl {
  std::string scheme;                   // as written (compare case-insensitively)
  bool has_authority = false;           // "//" followed the scheme
  std::string authority;                // as written, between "//" and the path
  std::optional<std::string> username;  // present when the authority holds "@"
  std::optional<std::string> password;  // present when the user information holds ":"
  std::string host;                     // as written, IPv6 brackets removed; may be empty
  std::string port_text;                // as written after the host's ":", empty when none
  std::string path;
  bool has_query = false;     // a "?" was written (the query may still be empty)
  std::string query;          // without the "?"
  bool has_fragment = false;  // a "#" was written
  std::string fragment;       // without the "#"

  std::string hostname() const;  // host lower-cased (ASCII), as address rules compare it
  Port port() const;
  bool has_userinfo() const { return username.has_value(); }
};

// Splits an absolute or relative reference. std::nullopt when it cannot be split at all: an
// unbalanced or misplaced IPv6 bracket, a control character or space anywhere, or a byte that is
// not valid UTF-8. A bracketed host must be an RFC 3986 IP literal (IPv6 or IPvFuture; zone
// identifiers are refused). The user information ends at the LAST "@" of the authority; a
// backslash is an ordinary character (so "a\b" stays one host name, never a path).
std::optional<SplitUrl> split_url(std::string_view text);

// Resolves a reference (a redirect's Location) against the absolute address that issued it,
// RFC 3986 section 5.2 (strict: a reference with a scheme is absolute). std::nullopt when either
// cannot be split or the base has no scheme.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

// Form-decodes a query in order: split at "&", skip empty pieces, split each at its first "=" (a
// piece without "=" gets an empty value), "+" is a space, percent escapes decode as UTF-8 with
// U+FFFD for an invalid sequence.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Form-encodes one key or value: letters, digits, "_", ".", "-", "~" unchanged, a space as "+",
// every other byte as "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// Percent-decodes bytes ("%2F" -> "/"); std::nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace kivanto::url
