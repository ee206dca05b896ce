/*
 * Decodes UTF-8 one sequence at a time with decode_utf8_step, on which validation and lossy
 * conversion to bytes and to code points all rest, so all three agree on what is ill formed. Also
 * writes UTF-8, reads hex digits, percent-decodes and writes JSON string literals.
 */
#include "src/base/text.h"

namespace tamble {

namespace {

// Calls `on_step` with each sequence of `bytes` and its step, in order.
template <class OnStep>
void for_each_step(std::string_view bytes, OnStep on_step) {
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8_step(bytes);
    on_step(bytes.substr(0, step.length), step);
    bytes.remove_prefix(step.length);
  }
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view text) {
  // Reads text[0] unchecked, so callers must pass a non-empty view; for_each_step and
  // is_valid_utf8 call it only inside their non-empty loops.
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  // The second byte's bounds shut out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4); C0, C1 and F5 to FF never lead.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes 80 to BF, C0, C1 and F5 to FF land here and give the default step: one
    // byte, ill formed, U+FFFD.
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut short by the end covers the lead and the continuations already accepted, so
    // "E2 82" at the end is one U+FFFD of length 2.
    if (i >= text.size()) return {kReplacementCharacter, i, false};
    const auto byte = static_cast<unsigned char>(text[i]);
    // A byte out of range ends the subpart before it: "E2 82 41" gives one U+FFFD for E2 82, then
    // 'A' is read afresh; "E0 80" stops at length 1, since E0 needs A0 or above.
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return {kReplacementCharacter, i, false};
    // Each continuation adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // Runs of ASCII, the common case, are passed over without decoding.
    if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    const Utf8Step step = decode_utf8_step(bytes);
    if (!step.well_formed) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_step(bytes, [&](std::string_view sequence, const Utf8Step& step) {
    if (step.well_formed)
      out.append(sequence);
    else
      append_utf8(out, kReplacementCharacter);
  });
  return out;
}

std::u32string utf8_lossy_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  // Ill-formed steps carry U+FFFD as their code point, so no check is needed here.
  for_each_step(bytes, [&](std::string_view, const Utf8Step& step) { out.push_back(step.code_point); });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes hold 11 bits: U+00E9 gives C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: a '%' in either of the last two positions is copied as it is, so
    // "%4" stays "%4", while "%4a" gives byte 0x4A.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(static_cast<unsigned char>(text[i + 1])),
                low = hex_digit_value(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string to_json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (const auto u = static_cast<unsigned char>(c); u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tamble
