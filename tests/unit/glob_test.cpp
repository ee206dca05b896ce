/*
 * Tests compile_glob and match_glob for window-label patterns. compile_glob turns a pattern into a
 * LabelGlob, holding tokens, a shared array of class ranges and the source text, or into an error
 * whose position counts characters, not bytes. match_glob tests a whole label against it one code
 * point at a time, reading each invalid UTF-8 byte as U+FFFD in the pattern and in the label
 * alike. The last test checks that a pattern with many stars still gets the right answers against
 * a label of 5000 characters.
 */
#include "src/base/glob.h"

#include <gtest/gtest.h>

namespace tamble {
namespace {

TEST(Glob, RefusesBadPatternsWithPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Positions count decoded characters: in "é**" the two-byte é is one character, so the stars
  // start at position 1. A run of three or more stars is reported at its first star, and an
  // unclosed or empty class at its opening bracket.
  const Case cases[] = {
      {"a**", "recursive wildcards must form a single path component at position 1"},
      {"**a", "recursive wildcards must form a single path component at position 0"},
      {"a/**b", "recursive wildcards must form a single path component at position 2"},
      {"\xC3\xA9**", "recursive wildcards must form a single path component at position 1"},  // in characters
      {"***", "wildcards are either regular `*` or recursive `**` at position 0"},
      {"a/****", "wildcards are either regular `*` or recursive `**` at position 2"},
      {"[abc", "invalid range pattern at position 0"},
      {"x[", "invalid range pattern at position 1"},
      {"[]", "invalid range pattern at position 0"},
      {"[!]", "invalid range pattern at position 0"},
      {"ab[!", "invalid range pattern at position 2"},
  };
  for (const Case& c : cases) {
    Result<LabelGlob> glob = compile_glob(c.text);
    ASSERT_FALSE(glob.ok()) << c.text;
    EXPECT_EQ(glob.error().message, c.message) << c.text;
  }
}

TEST(Glob, MatchesWholeLabelsByCodePoint) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "mainx", false},
      {"main", "main ", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      {"?", "a", true},
      {"?", "/", true},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"?", "", false},
      {"?", "ab", false},
      {"*", "", true},
      {"*", "a/b", true},
      {"a*b", "ab", true},
      {"a*b", "a/x/b", true},
      {"a*b", "abx", false},
      {"*.txt", ".txt", true},
      {"**", "", true},
      {"**", "a/b/c", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "ax", false},
      {"a/**", "a/", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[!a-c]", "", false},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[]]", "]", true},
      {"[]]", "a", false},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[\xC3\xA9]", "\xC3\xA9", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"main", "ma\xFF", false},
      {"main", "main\xFF", false},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"caf\xC3\xA9", "cafe", false},
      {"m\xFF", "m\xEF\xBF\xBD", true},  // a bad byte of the glob reads as U+FFFD too
      {"ma?", "ma\xFF", true},           // a bad byte reads as one character
  };
  for (const Case& c : cases) {
    Result<LabelGlob> glob = compile_glob(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error().message;
    EXPECT_EQ(match_glob(glob.value(), c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(Glob, ClassOfOneClosingBracket) {
  Result<LabelGlob> glob = compile_glob("[]]");
  ASSERT_TRUE(glob.ok());
  // A class token does not hold its ranges. It points into glob->ranges through first_range and
  // range_count, and "[]]" yields exactly one range, starting at "]".
  ASSERT_EQ(glob->tokens.size(), 1u);
  EXPECT_EQ(glob->tokens[0].kind, GlobToken::Kind::kClass);
  ASSERT_EQ(glob->tokens[0].range_count, 1u);
  EXPECT_EQ(glob->ranges[glob->tokens[0].first_range].first, U']');
  EXPECT_EQ(glob->text, "[]]");
}

TEST(Glob, ManyStarsStayLinear) {
  // A plain backtracking matcher would try a very large number of ways to split 5000 characters
  // among ten stars. Getting both answers here shows the match does not do that; a label ending
  // without "b" must fail and one ending with it must match.
  Result<LabelGlob> glob = compile_glob("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.ok());
  EXPECT_FALSE(match_glob(glob.value(), std::string(5000, 'a')));
  EXPECT_TRUE(match_glob(glob.value(), std::string(5000, 'a') + "b"));
}

}  // namespace
}  // namespace tamble
