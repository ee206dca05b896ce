#pragma once
// URL parsing by the WHATWG URL Standard, for what this shell meets:
// special schemes (http, https, ...), custom schemes such as ipc://localhost/,
// Origin header values and relative references against a base.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/result.h"

namespace tamble {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded as serialized
  std::string password;
  std::optional<std::string> host;      // serialized host (lower-cased domain, IPv4, [IPv6])
  std::optional<uint16_t> port;         // absent when none or the scheme's default
  std::string path;                     // serialized path ("/" for "https://a.b")
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'
  bool opaque_path = false;

  // The href: the URL's serialization.
  std::string serialize() const;

  // Parses `input` against an optional base. Fails for input that is not a
  // URL (for example "null", or a relative path without a base).
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  bool operator==(const Url&) const = default;
};

// The default port of a special scheme, or none.
std::optional<uint16_t> default_port(std::string_view scheme);

// True for ftp, file, http, https, ws and wss.
bool is_special_scheme(std::string_view scheme);

// Single components parsed the way the URL parser treats them inside a URL
// (its "state override" forms), for URL patterns. Tabs and newlines are
// removed and ill-formed UTF-8 becomes U+FFFD, as in a whole URL.
namespace url_component {

// The user name or password, percent-encoded with the userinfo set.
std::string encode_userinfo(std::string_view value);
// The host of a special URL, as the host of https://VALUE/ would be; text
// after a "/", "\", "?" or "#" is ignored. Fails where the URL parser would.
std::optional<std::string> parse_hostname(std::string_view value);
// The port digits (anything after them ignored); nullopt when there are no
// digits or the number exceeds 65535. The inner optional is empty for the
// scheme's default port.
std::optional<std::optional<uint16_t>> parse_port(std::string_view value, std::string_view scheme);
// The serialized path of `value` parsed as the whole path of a URL whose
// path is empty (dot segments resolved, "?" and "#" encoded).
std::string parse_path(std::string_view value, bool special);
std::string encode_opaque_path(std::string_view value);
std::string encode_query(std::string_view value, bool special);
std::string encode_fragment(std::string_view value);

}  // namespace url_component

}  // namespace tamble
