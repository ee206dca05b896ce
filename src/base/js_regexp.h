#pragma once
// Regular expressions written in JavaScript's syntax with the unicodeSets
// ('v') flag, as URL patterns carry them, translated into PCRE for GRegex.
//
// The translation reads the whole JavaScript grammar of that mode and
// refuses what JavaScript refuses. Where the two engines differ in meaning
// it writes JavaScript's meaning out explicitly: \d, \w, \s and \b are the
// ASCII and JavaScript sets (GRegex compiles with Unicode properties), "."
// stops at JavaScript's line terminators, ^ and $ are the ends of the text,
// a class with set operations, strings or properties is computed and
// written as a list of ranges, and a back-reference to a group that has not
// matched matches the empty text. Valid JavaScript that PCRE cannot run is
// refused as unsupported: a lookbehind of varying length (and what makes one,
// such as a class with strings or a back-reference inside a lookbehind), a
// repetition count above 65535, the case-insensitive modifier, and a
// back-reference to a group inside a repetition (JavaScript forgets such a
// group's text at each round, PCRE keeps it).

#include <string>
#include <string_view>

#include "src/base/result.h"

namespace tamble {

// Error kinds of translate_js_regexp.
inline constexpr std::string_view kJsRegexpSyntaxError = "RegexpSyntax";
inline constexpr std::string_view kJsRegexpUnsupported = "RegexpUnsupported";

// Translates `source` (code points) into a PCRE pattern in UTF-8 that
// matches the same texts and has the same numbered capturing groups. On
// failure the error's kind is kJsRegexpSyntaxError (JavaScript refuses the
// expression) or kJsRegexpUnsupported, and its message says why.
Result<std::string> translate_js_regexp(std::u32string_view source);

}  // namespace tamble
