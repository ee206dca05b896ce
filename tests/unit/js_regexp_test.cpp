#include "src/base/js_regexp.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "src/base/glib_ptr.h"

namespace tamble {
namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    out.push_back(g_utf8_get_char(p));
  }
  return out;
}

// Matches `subject` (UTF-8) against the translation of a JavaScript
// expression, anchored at both ends as URL patterns anchor theirs.
bool matches(std::string_view source, std::string_view subject) {
  Result<std::string> translated = translate_js_regexp(code_points("^(?:" + std::string(source) + ")$"));
  EXPECT_TRUE(translated.ok()) << source << ": " << translated.error().message;
  if (!translated.ok()) return false;
  GErrorOut error;
  GUnique<GRegex> regex(g_regex_new(translated->c_str(), static_cast<GRegexCompileFlags>(0),
                                    static_cast<GRegexMatchFlags>(0), error.out()));
  EXPECT_TRUE(regex) << source << ": " << (error ? error->message : "");
  if (!regex) return false;
  return g_regex_match_full(regex.get(), subject.data(), static_cast<gssize>(subject.size()), 0,
                            static_cast<GRegexMatchFlags>(0), nullptr, nullptr);
}

// The classes and assertions whose meaning differs between JavaScript and
// PCRE with Unicode properties, on text beyond ASCII and with line breaks.
TEST(JsRegexp, KeepsJavaScriptMeaningBeyondAscii) {
  struct Case {
    const char* source;
    std::string_view subject;
    bool matches;
  };
  const Case cases[] = {
      {"\\d", "7", true},
      {"\\d", "\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE
      {"\\D", "\xD9\xA3", true},
      {"\\w", "\xC3\xA9", false},  // é
      {"\\W", "\xC3\xA9", true},
      {"\\s", "\xC2\xA0", true},      // NO-BREAK SPACE
      {"\\s", "\xEF\xBB\xBF", true},  // ZERO WIDTH NO-BREAK SPACE
      {"\\s", "\xC2\x85", false},     // NEXT LINE is no space to JavaScript
      {"\\S", "\xC2\x85", true},
      {".", "\n", false},
      {".", "\xE2\x80\xA8", false},  // LINE SEPARATOR
      {".", "\xC2\x85", true},
      {".", "\xF0\x9F\x98\x80", true},  // one code point, not two halves
      {"(?s:.)", "\n", true},
      {"[^]", "\n", true},
      {"a$", "a\n", false},
      {"(?m:a$)\\n", "a\n", true},
      {"\\n(?m:^a)", "\na", true},
      {"\\ba\\b", "a", true},
      {"\xC3\xA9\\b", "\xC3\xA9", false},  // é is no word character, so no boundary
      {"\\u00e9\\B", "\xC3\xA9", true},
      {"\\p{L}+", "\xC3\xA9t\xC3\xA9", true},
      {"\\p{Script=Greek}", "\xCE\xB1", true},
      {"\\p{Script=Greek}", "a", false},
      {"\\p{scx=Grek}", "\xCE\xB1", true},
      {"\\P{L}", "\xCE\xB1", false},
      {"[\\p{L}--\\p{Script=Latin}]", "\xCE\xB1", true},
      {"[\\p{L}--\\p{Script=Latin}]", "\xC3\xA9", false},
      {"[\\p{L}&&\\p{Lu}]", "\xC3\x89", true},
      {"\\p{RGI_Emoji}", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", true},  // thumbs up with a skin tone: one string
      {"[\\p{RGI_Emoji}--\\q{\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD}]", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", false},
      {"[\\q{}]", "", true},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80", true},  // a surrogate pair is one code point
      {"\\ud83d", "\xF0\x9F\x98\x80", false},
      {"\\cJ", "\n", true},
      {"\\0", std::string_view("\0", 1), true},
      {"(?<a>x)|(?<a>y)", "y", true},
      {"(?:(?<a>x)|(?<a>y))\\k<a>", "yy", true},
      {"(?:(?<a>x)|(?<a>y))\\k<a>", "yx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " vs " + std::string(c.subject));
    EXPECT_EQ(matches(c.source, c.subject), c.matches);
  }
}

TEST(JsRegexp, RefusalsSaySyntaxOrUnsupported) {
  struct Case {
    const char* source;
    std::string_view kind;
  };
  const Case cases[] = {
      {"(?R)", kJsRegexpSyntaxError},
      {"\\h", kJsRegexpSyntaxError},
      {"a{,3}", kJsRegexpSyntaxError},
      {"(?P<x>a)", kJsRegexpSyntaxError},
      {"[a::b]", kJsRegexpSyntaxError},  // "::" is a reserved double punctuator
      {"\\p{General_Category}", kJsRegexpSyntaxError},
      {"\\p{gc=Greek}", kJsRegexpSyntaxError},
      {"\\p{Any=Yes}", kJsRegexpSyntaxError},
      {"\\p{sc=Cirt}", kJsRegexpSyntaxError},  // a script code that Unicode has not encoded
      {"(?<a>x)(?<a>y)", kJsRegexpSyntaxError},
      {"(?<a>x)|(?:(?<b>y)|(?<a>z))(?<b>w)", kJsRegexpSyntaxError},
      {"(?<=a|bc+)d", kJsRegexpUnsupported},
      {"(a)*\\1", kJsRegexpUnsupported},
      {"(?i:a)", kJsRegexpUnsupported},
  };
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "(?:";
  deep += "a";
  for (int i = 0; i < 300; ++i) deep += ")";
  std::string deep_class(300, '[');
  deep_class += "a" + std::string(300, ']');
  for (const Case& c : {Case{deep.c_str(), kJsRegexpUnsupported}, Case{deep_class.c_str(), kJsRegexpUnsupported}}) {
    Result<std::string> translated = translate_js_regexp(code_points(c.source));
    ASSERT_FALSE(translated.ok());
    EXPECT_EQ(translated.error().kind, c.kind);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Result<std::string> translated = translate_js_regexp(code_points(c.source));
    if (c.kind == kJsRegexpUnsupported && translated.ok()) {
      // Left for GRegex to refuse.
      GErrorOut error;
      GUnique<GRegex> regex(g_regex_new(translated->c_str(), static_cast<GRegexCompileFlags>(0),
                                        static_cast<GRegexMatchFlags>(0), error.out()));
      EXPECT_FALSE(regex);
      continue;
    }
    ASSERT_FALSE(translated.ok());
    EXPECT_EQ(translated.error().kind, c.kind) << translated.error().message;
  }
}

}  // namespace
}  // namespace tamble
