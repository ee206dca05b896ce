#pragma once
// Label globs: the window and web-view label patterns of the access-control
// tables. A glob is compiled once into a token list and then matched against
// whole labels, character by character (Unicode code points, no case folding).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/result.h"

namespace tamble {

struct GlobToken {
  enum class Kind {
    kChar,       // exactly `ch`
    kAnyChar,    // "?": any one character
    kStar,       // "*": any sequence, "/" included
    kRecursive,  // "**" as a whole path component (with its trailing "/")
    kClass,      // "[...]" or "[!...]": one character in (or not in) a set
  };
  Kind kind = Kind::kChar;
  char32_t ch = 0;
  // For kClass: the members are ranges[first_range, first_range + range_count)
  // of LabelGlob::ranges; a single member c is the range {c, c}.
  bool negated = false;
  uint32_t first_range = 0;
  uint32_t range_count = 0;
};

struct GlobRange {
  char32_t first = 0;
  char32_t last = 0;
};

struct LabelGlob {
  std::string text;  // the pattern as written
  std::vector<GlobToken> tokens;
  std::vector<GlobRange> ranges;  // members of the character classes
  // Every token is an ASCII character: the glob matches `text` alone, byte
  // for byte.
  bool ascii_literal = false;

  bool operator==(const LabelGlob&) const = default;
};

// Compiles `text`. A refused text gives an error whose message is one of
// "recursive wildcards must form a single path component",
// "wildcards are either regular `*` or recursive `**`" or
// "invalid range pattern", followed by " at position N", N being the index
// (counted in characters, from 0) of the character where the text was refused.
Result<LabelGlob> compile_glob(std::string_view text);

// True when the glob matches the whole of `label`. Text that is not valid
// UTF-8 is read with each maximal ill-formed subpart as U+FFFD.
bool match_glob(const LabelGlob& glob, std::string_view label);

}  // namespace tamble
