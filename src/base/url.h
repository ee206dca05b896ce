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
  std::optional<std::string> host;  // serialized host (lower-cased domain, IPv4, [IPv6])
  std::optional<uint16_t> port;     // absent when none or the scheme's default
  std::string path;                 // serialized path ("/" for "https://a.b")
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

}  // namespace tamble
