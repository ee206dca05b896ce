#pragma once
// The program's one reading of UTF-8 and of percent-encoding, for every
// layer: the URL parser and patterns, label globs, the bridge's command
// names, the state file, the window labels and the text a second launch
// hands over; and its one writer of JSON string literals, for the page
// scripts and the state file. Plain C++ with no library behind it, so that
// the launcher links it too.
//
// UTF-8 is read as Unicode defines it: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF, and U+0000 is a character
// like any other. Where text is read lossily, each maximal ill-formed
// subpart (the longest start of a well-formed sequence, or else one byte)
// becomes one U+FFFD, as in the WHATWG Encoding Standard's UTF-8 decoder.
// GLib's g_utf8_validate refuses a NUL byte and g_utf8_make_valid replaces
// each bad byte on its own, so neither keeps these rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace tamble {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of decoding: the sequence at the start of a text.
struct Utf8Step {
  char32_t code_point = kReplacementCharacter;  // U+FFFD when ill-formed
  // The bytes the step covers: the whole sequence when it is well formed,
  // otherwise its maximal ill-formed subpart (at least one byte).
  std::size_t length = 1;
  bool well_formed = false;
};

// Decodes the sequence at the start of `text`, which must not be empty.
Utf8Step decode_utf8_step(std::string_view text);

// True when the whole of `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD; text
// that is well formed comes back as it is.
std::string utf8_lossy(std::string_view bytes);

// The code points of `bytes`, read as utf8_lossy reads them.
std::u32string utf8_lossy_code_points(std::string_view bytes);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above
// U+10FFFF is written as U+FFFD, so the output is always well formed.
void append_utf8(std::string& out, char32_t code_point);

// `c` with an ASCII capital made small; every other byte as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are equal when ASCII capitals count as small letters
// (as header names and schemes compare).
constexpr bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The value of the ASCII hex digit `c` (of either case), or -1 when it is
// none.
int hex_digit_value(char32_t c);

// Percent-decoding as the WHATWG URL Standard has it: "%" and two hex digits
// (of either case) become that byte; any other "%" stays as it is. The
// result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// `text` as a JSON string literal: quote and backslash escaped, \b \t \n \f
// \r, the other controls below 32 as \u00xx (lower-case hex), every other
// byte as it is: '/', DEL, U+2028 and U+2029 too (a script may hold them in a
// string since ES2019), and bytes that are not UTF-8, which are passed on
// rather than refused or replaced.
std::string to_json_string(std::string_view text);

}  // namespace tamble
