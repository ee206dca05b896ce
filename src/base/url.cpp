/*
 * Turns text, optionally against a base, into a Url: Url::parse converts the base to a Record
 * whose path is split into segments, runs the basic_parse state machine, and joins the result back
 * into a Url. Hosts go through their own parsers (bracketed IPv6, opaque, or a domain through
 * ICU's UTS #46 and then IPv4 when the last label is numeric), and every output byte passes
 * through one of six percent-encode sets. The url_component functions parse one component alone
 * with the same encoders and host parser. serialize writes a Url back as text.
 */
#include "src/base/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "src/base/text.h"

// The basic URL parser of the WHATWG URL Standard, without state overrides.
// The input is processed as UTF-8 bytes: every delimiter is ASCII, and every
// byte above 0x7E is in each percent-encode set, so encoding byte by byte
// gives the same result as encoding code point by code point once the input
// is well-formed UTF-8 (ill-formed sequences are replaced by U+FFFD first).
namespace tamble {

// Special schemes take a backslash as a slash, refuse an empty host, drop their default port and
// always start their path with "/".
bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

namespace {

// Returned by the at lambdas past either end; the character tests below all reject it.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// The c >= 0 test keeps kEof from being converted to a huge char32_t.
bool is_ascii_hex(int c) { return c >= 0 && hex_digit_value(static_cast<char32_t>(c)) >= 0; }
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// Percent-encode sets.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Every byte below 0x20 or above 0x7E is in every set, so each byte of a multi-byte sequence is
// encoded: "é" (C3 A9) becomes "%C3%A9". The userinfo set adds '/', ':', ';', '=', '@', '[' to '^'
// and '|' to the path set.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::kPath:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  // Reached only with a value outside the enumeration; encoding is then the cautious answer.
  return true;
}

// Upper-case hex, two digits: a space becomes "%20", DEL "%7F".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_encode_set(c, set)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Checked on the ASCII form a domain takes after IDNA, so a '%' that percent-decoding or IDNA
// leaves behind still fails.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 ---

// Parses one part of an IPv4 address (decimal, 0x hex or leading-0 octal).
// Values above 2^32 are clamped, which is enough for the range checks.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is invalid, so "1..2" is no IPv4 address.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hex; a leading '0' followed by more characters selects octal; a lone "0"
  // stays decimal. So "010" is 8 and "0x10" is 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only "0x" or "0X" with no digits gets here; it counts as zero.
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_digit_value(static_cast<unsigned char>(c));
    } else if ((radix == 10 && is_ascii_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping keeps value * radix from overflowing; 2^33 is above every limit parse_ipv4 allows,
    // so a clamped part still fails its check.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// n dots give n + 1 parts, empty ones kept: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      break;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Whether the host must parse as IPv4: its last label, ignoring one trailing empty label, is all
// digits or parses as an IPv4 number. "foo.0x1f" and "1.2.3." qualify; "example.com" and "." do
// not.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the others leave: with three numbers the limit is 2^16, so
  // "192.168.1" gives 192.168.0.1. A single number "3232235777" (limit 2^32) gives 192.168.1.1.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// Dotted decimal, highest byte first.
std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

// --- IPv6 ---

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Fills eight 16-bit pieces left to right; compress records the piece index where "::" stood,
  // and the pieces read after it are moved to the end at the close.
  std::array<uint16_t, 8> address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&](size_t p) -> int { return p < input.size() ? static_cast<unsigned char>(input[p]) : kEof; };
  // A leading "::" skips piece 0 and marks compress at 1; a single leading ':' fails.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // At most four hex digits a piece; a fifth leaves a character that is neither ':' nor the end,
    // so "12345::" fails below.
    while (length < 4 && is_ascii_hex(at(pointer))) {
      value = value * 0x10 + hex_digit_value(static_cast<char32_t>(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      size_t numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const auto number = static_cast<uint32_t>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single trailing ':' fails: "1:" has nothing after it.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces after compress to the end, last first. "::1": compress 1, piece 1 holds 1,
  // one swap puts it in piece 7. "1::2": compress 2, and 2 moves from piece 2 to piece 7, giving
  // 1:0:0:0:0:0:0:2.
  if (compress) {
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<size_t> compress;
  // best starts at 1, so a lone zero piece is never compressed; the strict > keeps the first of
  // equal runs. [1,0,0,2,0,0,0,3] compresses at 4 and gives "[1:0:0:2::3]".
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // At piece 0 nothing has written the first colon yet, so "::" is needed; elsewhere the
      // previous piece's trailing ':' supplies it.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = address[i];
    // Lower-case hex without leading zeros; a do-while so that zero still writes "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- Hosts ---

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII without an "xn--" label (of either case) is only lower-cased; an "xn--" label goes
  // through ICU so that its Punycode is checked. An empty domain fails either way.
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    bool punycode = false;
    for (std::string_view label : split_dots(domain)) {
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
          label[3] == '-')
        punycode = true;
    }
    if (!punycode) {
      std::string lower = domain;
      for (char& c : lower) c = ascii_lower(c);
      if (lower.empty()) return std::nullopt;
      return lower;
    }
  }
  // UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
  // off, CheckBidi and CheckJoiners on, non-transitional processing.
  static UIDNA* const kIdna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  // A failed ICU open makes every non-ASCII domain fail. The first buffer allows four output bytes
  // per input byte plus 64; if ICU reports it short, the call is repeated with the length ICU
  // gave.
  if (!kIdna || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(kIdna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(length) + 1, '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(kIdna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status) || length < 0) return std::nullopt;
  // These errors correspond to the checks switched off above and are tolerated; any other, such as
  // a bidi or joiner violation or a disallowed character, fails the host.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  if (out.empty()) return std::nullopt;
  return out;
}

// Hosts of non-special URLs: forbidden characters fail, '%' stays as it is, and controls and
// non-ASCII bytes are encoded, so "é" becomes "%C3%A9".
std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    append_encoded(out, static_cast<unsigned char>(c), EncodeSet::kC0Control);
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or an unclosed bracket fails.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    std::optional<std::array<uint16_t, 8>> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  const std::string domain = utf8_lossy(percent_decode(input));
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    std::optional<uint32_t> ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

// --- The state machine ---

struct Record {
  // Url with its path as a list of segments, so that ".." can drop the last one; url_from joins
  // them back.
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::vector<std::string> path;  // segments
  // Used instead of path when opaque_path is set; path then stays empty.
  std::string opaque;             // the path when opaque_path
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special_scheme(scheme); }
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
};

// Splits Url::path after its leading slash: "/a/b/" gives "a", "b", "" and "/" gives one empty
// segment, so url_from restores the same text. An empty path gives no segments.
Record record_from(const Url& url) {
  Record r;
  r.scheme = url.scheme;
  r.username = url.username;
  r.password = url.password;
  r.host = url.host;
  r.port = url.port;
  r.opaque_path = url.opaque_path;
  if (url.opaque_path) {
    r.opaque = url.path;
  } else if (!url.path.empty()) {
    std::string_view rest = url.path;
    if (rest.front() == '/') rest.remove_prefix(1);
    size_t start = 0;
    while (true) {
      size_t slash = rest.find('/', start);
      if (slash == std::string_view::npos) {
        r.path.emplace_back(rest.substr(start));
        break;
      }
      r.path.emplace_back(rest.substr(start, slash - start));
      start = slash + 1;
    }
  }
  r.query = url.query;
  r.fragment = url.fragment;
  return r;
}

Url url_from(Record r) {
  Url url;
  url.scheme = std::move(r.scheme);
  url.username = std::move(r.username);
  url.password = std::move(r.password);
  url.host = std::move(r.host);
  url.port = r.port;
  url.opaque_path = r.opaque_path;
  if (r.opaque_path) {
    url.path = std::move(r.opaque);
  } else {
    // Each segment is written after a "/"; no segments give an empty path.
    for (const std::string& segment : r.path) url.path += "/" + segment;
  }
  url.query = std::move(r.query);
  url.fragment = std::move(r.fragment);
  return url;
}

// "C:" or "C|", in either case of letter.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// A drive letter must be followed by the end or one of '/', '\', '?' and '#': "C:/x" starts with
// one, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Segments arrive encoded, and since '.' and '%' are never encoded in a path, "%2e" reaches these
// tests as written.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    return s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E.";
  }
  if (s.size() == 6) {
    return (s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E') && s[3] == '%' && s[4] == '2' &&
            (s[5] == 'e' || s[5] == 'E'));
  }
  return false;
}

// A file URL whose only segment is a normalized drive letter keeps it, so ".." never climbs above
// "C:".
void shorten_path(Record& r) {
  if (r.scheme == "file" && r.path.size() == 1 && is_normalized_windows_drive_letter(r.path[0])) return;
  if (!r.path.empty()) r.path.pop_back();
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// base may be null; the result is the Record, and every failure is nullopt.
std::optional<Record> basic_parse(std::string_view raw, const Record* base) {
  // Leading and trailing C0 controls and spaces go, and so does every tab
  // and newline.
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string stripped;
  stripped.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') stripped.push_back(raw[i]);
  }
  const std::string input = utf8_lossy(stripped);
  const size_t n = input.size();

  Record url;
  State state = State::kSchemeStart;
  std::string buffer;
  // at_sign_seen marks credentials already read; inside_brackets stops a ':' within an IPv6
  // literal from starting the port; password_token_seen marks the first ':' of the credentials,
  // which divides username from password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The pointer may step back one before the start (c is then "before the
  // input"); it is signed for that reason.
  ptrdiff_t pointer = 0;
  auto at = [&](ptrdiff_t p) -> int {
    return p >= 0 && static_cast<size_t>(p) < n ? static_cast<unsigned char>(input[static_cast<size_t>(p)]) : kEof;
  };
  // The text after the current character; empty at or past the end.
  auto remaining = [&]() -> std::string_view {
    const auto from = static_cast<size_t>(pointer + 1);
    return from <= n ? std::string_view(input).substr(from) : std::string_view();
  };

  // Each pass reads one character. A state that sets --pointer has the same character read again
  // by the next state, and ++pointer skips one. The loop also runs once at the end position so
  // that every state sees kEof.
  for (;; ++pointer) {
    const int c = at(pointer);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // No letter: the whole input is read again as scheme-less.
          --pointer;
        }
        break;

      case State::kScheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // The scheme was lower-cased as it was read, so "HTTP:" gives "http".
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::kPathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // No ':' ended the scheme, so this was no scheme: the pointer goes to -1 and the next
          // pass reads from the start. "a.html" thus resolves against the base.
          pointer = -1;
        }
        break;

      case State::kNoScheme:
        // Without a base, or against an opaque-path base unless only a fragment is given, this
        // fails. "#x" against "mailto:a" keeps the scheme, path and query.
        if (!base || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = "";
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --pointer;
        } else {
          state = State::kFile;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --pointer;
          }
        }
        break;

      // "//host" replaces the authority; "/p" keeps the base's authority but not its path.
      case State::kRelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --pointer;
        }
        break;

      // The two slashes are optional: "http:example.com" still reads "example.com" as the host.
      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          std::optional<std::string> host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --pointer;
          if (url.special() && buffer.empty()) return std::nullopt;
          std::optional<std::string> host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
          // Leading zeros are allowed; keep the buffer short all the same.
          if (buffer.size() > 1 && buffer[0] == '0') buffer.erase(0, 1);
          if (buffer.size() > 5) return std::nullopt;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            const unsigned long port = std::stoul(buffer);
            if (port > 65535) return std::nullopt;
            const std::optional<uint16_t> fallback = default_port(url.scheme);
            if (fallback && *fallback == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<size_t>(pointer)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --pointer;
          }
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<size_t>(pointer))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            std::optional<std::string> host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host = "";
            url.host = std::move(host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (url.special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer;
        }
        break;

      case State::kPath:
        // A ".." segment drops the last one, and at the end adds an empty segment so the slash
        // stays: "/a/b/.." gives "/a/". A lone "." does the same, and "." between slashes leaves
        // nothing.
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // The first segment of a file path normalizes "C|" to "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that it
          // survives serialization.
          const std::string_view rest = remaining();
          url.opaque += !rest.empty() && (rest[0] == '?' || rest[0] == '#') ? "%20" : " ";
        } else if (c != kEof) {
          // Only controls and non-ASCII bytes are encoded in an opaque path.
          append_encoded(url.opaque, static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          // Buffered and encoded only at '#' or the end; the special set also encodes '\'', so "a
          // b'" becomes "a%20b%27" in an http URL.
          const EncodeSet set = url.special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
          for (char b : buffer) append_encoded(*url.query, static_cast<unsigned char>(b), set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kFragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        break;
    }
    // Ends after the end position has been processed; a state that stepped back from there set the
    // pointer below n, so the loop goes on.
    if (pointer >= static_cast<ptrdiff_t>(n)) break;
  }
  return url;
}

// Unlike basic_parse, only tabs and newlines go; leading and trailing spaces and controls are kept
// and encoded.
std::string prepare_component(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return utf8_lossy(out);
}

}  // namespace

namespace url_component {

std::string encode_userinfo(std::string_view value) {
  std::string out;
  for (char c : prepare_component(value)) append_encoded(out, static_cast<unsigned char>(c), EncodeSet::kUserinfo);
  return out;
}

// Stops at the first '/', '\', '?' or '#'; a ':' outside brackets fails, since the port cannot be
// set here. The host is always parsed as a special one, never as opaque.
std::optional<std::string> parse_hostname(std::string_view value) {
  const std::string input = prepare_component(value);
  std::string buffer;
  bool inside_brackets = false;
  for (char c : input) {
    if (c == ':' && !inside_brackets) return std::nullopt;
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer.push_back(c);
  }
  if (buffer.empty()) return std::nullopt;
  return parse_host(buffer, false);
}

// Reads leading digits and ignores what follows: "8080abc" gives 8080, "abc" fails, "65536" fails
// on its last digit. The per-digit check keeps the uint32_t far from overflow.
std::optional<std::optional<uint16_t>> parse_port(std::string_view value, std::string_view scheme) {
  const std::string input = prepare_component(value);
  uint32_t port = 0;
  size_t digits = 0;
  for (char c : input) {
    if (!is_ascii_digit(c)) break;
    port = port * 10 + static_cast<uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::optional<uint16_t> fallback = default_port(scheme);
  // The port is valid but the scheme's default: an engaged result holding no
  // port. Built in place, since copying in an empty optional<uint16_t> makes
  // gcc 12 warn that its unset value may be used uninitialized.
  if (fallback && *fallback == port) return std::optional<std::optional<uint16_t>>(std::in_place);
  return std::optional<uint16_t>(static_cast<uint16_t>(port));
}

// Applies kPath's dot-segment rules with no drive-letter handling. "a/../b" gives "/b"; an empty
// value gives one empty segment and so "/".
std::string parse_path(std::string_view value, bool special) {
  const std::string input = prepare_component(value);
  std::vector<std::string> path;
  std::string buffer;
  size_t i = 0;
  // A special URL's path always starts with a "/"; a leading one is taken.
  if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\'))) i = 1;
  for (;; ++i) {
    const int c = i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    if (c == kEof || c == '/' || (special && c == '\\')) {
      const bool slash = c != kEof;
      if (is_double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (!slash) path.emplace_back();
      } else if (is_single_dot(buffer) && !slash) {
        path.emplace_back();
      } else if (!is_single_dot(buffer)) {
        path.push_back(buffer);
      }
      buffer.clear();
      if (c == kEof) break;
    } else {
      append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
    }
  }
  std::string out;
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

std::string encode_opaque_path(std::string_view value) {
  std::string out;
  for (char c : prepare_component(value)) append_encoded(out, static_cast<unsigned char>(c), EncodeSet::kC0Control);
  return out;
}

std::string encode_query(std::string_view value, bool special) {
  std::string out;
  const EncodeSet set = special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
  for (char c : prepare_component(value)) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string encode_fragment(std::string_view value) {
  std::string out;
  for (char c : prepare_component(value)) append_encoded(out, static_cast<unsigned char>(c), EncodeSet::kFragment);
  return out;
}

}  // namespace url_component

// Only http, ws, https, wss and ftp have defaults; file and every other scheme have none.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Credentials and port are written only with a host; a default port was already dropped at parse
// time.
std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path that starts with an empty segment would read
    // back as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// The base is converted to a Record on every call; any failure becomes the single "invalid URL"
// error.
Result<Url> Url::parse(std::string_view input, const Url* base) {
  std::optional<Record> base_record;
  if (base) base_record = record_from(*base);
  std::optional<Record> record = basic_parse(input, base_record ? &*base_record : nullptr);
  if (!record) return make_error("invalid URL", "Url");
  return url_from(std::move(*record));
}

}  // namespace tamble
