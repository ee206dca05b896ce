/*
 * Checks a page's header values byte by byte, with no allocation except the returned media type.
 * is_header_text bounds the characters allowed. parse_media_type walks a cursor through a window
 * trimmed of outer spaces and tabs. content_type_of joins the two into the type a body is read by,
 * and parse_decimal_u32 reads the callback and error ids.
 */
#include "src/bridge/page_headers.h"

#include <algorithm>

#include "src/base/text.h"

namespace tamble {

namespace {

// The token characters of HTTP field syntax: letters, digits and these fifteen marks.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool is_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Only tab and 0x20 to 0x7E pass; DEL and every byte of 0x80 or above fail.
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

std::optional<std::string> parse_media_type(std::string_view v) {
  // The two trimming loops below shrink the window, and from then on `n` is the end for every
  // later scan.
  std::size_t i = 0, n = v.size();
  while (i < n && is_ows(v[i])) ++i;
  while (n > i && is_ows(v[n - 1])) --n;
  auto token = [&](std::size_t& pos) {
    std::size_t start = pos;
    while (pos < n && is_tchar(v[pos])) ++pos;
    return pos > start;
  };
  std::size_t type_start = i;
  // Example: " Text/HTML ; charset=\"utf-8\"" gives "text/html". A space before the slash or the
  // '=' fails.
  if (!token(i) || i >= n || v[i] != '/') return std::nullopt;
  ++i;
  if (!token(i)) return std::nullopt;
  std::string essence(v.substr(type_start, i - type_start));
  // Only the type and subtype are lower-cased; parameters are never copied.
  for (char& c : essence) c = ascii_lower(c);

  while (true) {
    while (i < n && is_ows(v[i])) ++i;
    if (i == n) break;
    if (v[i] != ';') return std::nullopt;
    ++i;
    while (i < n && is_ows(v[i])) ++i;
    if (!token(i) || i >= n || v[i] != '=') return std::nullopt;
    ++i;
    // In a quoted value a backslash skips the next byte; a trailing backslash or a missing closing
    // quote rejects the whole value.
    if (i < n && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (v[i] == '\\') {
          if (i + 1 >= n) return std::nullopt;
          i += 2;
        } else if (v[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          ++i;
        }
      }
      if (!closed) return std::nullopt;
    } else if (!token(i)) {
      return std::nullopt;
    }
  }
  return essence;
}

Result<std::string> content_type_of(const Headers& headers) {
  auto value = headers.get("Content-Type");
  // An absent or non-text header is not an error: the body is then read as bytes.
  if (!value || !is_header_text(*value)) return std::string("application/octet-stream");
  auto type = parse_media_type(*value);
  if (!type) return make_error("unknown content type", "Ipc");
  return std::move(*type);
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  // A single leading '+' is allowed; "+" alone is left empty and fails, and "-1" fails at its
  // first character.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit sum below 4294967295*10+9, so it cannot overflow.
    // Leading zeros pass: "007" gives 7.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace tamble
