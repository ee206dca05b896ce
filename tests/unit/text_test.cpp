// The text toolkit: UTF-8 decoding at the edges of what is well formed, the
// encoder, percent-decoding, JSON string literals, and the home and XDG
// directory rules.

#include "src/base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/base/user_dirs.h"

namespace tamble {
namespace {

using namespace std::string_view_literals;

TEST(Utf8Step, BoundsOfEveryLengthAndEveryRefusal) {
  struct Case {
    std::string_view in;
    char32_t code_point;
    size_t length;
    bool well_formed;
  };
  constexpr char32_t kBad = kReplacementCharacter;
  for (const Case& c : {
           Case{"\0"sv, 0, 1, true},
           Case{"\x7F", 0x7F, 1, true},
           Case{"\xC2\x80", 0x80, 2, true},
           Case{"\xDF\xBF", 0x7FF, 2, true},
           Case{"\xE0\xA0\x80", 0x800, 3, true},
           Case{"\xED\x9F\xBF", 0xD7FF, 3, true},
           Case{"\xEE\x80\x80", 0xE000, 3, true},
           Case{"\xEF\xBF\xBF", 0xFFFF, 3, true},
           Case{"\xF0\x90\x80\x80", 0x10000, 4, true},
           Case{"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
           // Only the sequence at the start counts.
           Case{"\xC3\xA9rest", 0xE9, 2, true},
           // Overlong forms: the lead alone is the ill-formed part.
           Case{"\xC0\x80", kBad, 1, false},
           Case{"\xC1\xBF", kBad, 1, false},
           Case{"\xE0\x9F\xBF", kBad, 1, false},
           Case{"\xF0\x8F\xBF\xBF", kBad, 1, false},
           // Surrogates and values above U+10FFFF.
           Case{"\xED\xA0\x80", kBad, 1, false},
           Case{"\xED\xBF\xBF", kBad, 1, false},
           Case{"\xF4\x90\x80\x80", kBad, 1, false},
           Case{"\xF5\x80\x80\x80", kBad, 1, false},
           Case{"\xFF", kBad, 1, false},
           // A continuation byte without a lead.
           Case{"\x80", kBad, 1, false},
           Case{"\xBF\x80", kBad, 1, false},
           // Truncated at the end, or cut by a byte that does not continue:
           // the well-formed start is one ill-formed part.
           Case{"\xE2\x82", kBad, 2, false},
           Case{"\xF0\x9F\x98", kBad, 3, false},
           Case{"\xE2\x82"
                "A",
                kBad, 2, false},
           Case{"\xF0\x9F"
                "\xC3\xA9",
                kBad, 2, false},
           Case{"\xC3", kBad, 1, false},
       }) {
    const Utf8Step step = decode_utf8_step(c.in);
    const std::string shown = testing::PrintToString(std::string(c.in));
    EXPECT_EQ(step.code_point, c.code_point) << shown;
    EXPECT_EQ(step.length, c.length) << shown;
    EXPECT_EQ(step.well_formed, c.well_formed) << shown;
  }
}

TEST(Utf8Lossy, CodePointsAndTextAgree) {
  // One U+FFFD for each maximal ill-formed subpart, the same in both forms.
  const std::string_view in =
      "a\xE2\x82"
      "b\xF0\x9F\x98\x80\xED\xA0\x80\xF4\x90"
      "c\0"sv;
  EXPECT_EQ(utf8_lossy_code_points(in),
            (std::u32string{U'a', 0xFFFD, U'b', 0x1F600, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, U'c', 0}));
  std::string from_code_points;
  for (char32_t c : utf8_lossy_code_points(in)) append_utf8(from_code_points, c);
  EXPECT_EQ(utf8_lossy(in), from_code_points);
  EXPECT_TRUE(is_valid_utf8(utf8_lossy(in)));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("ok\xE2\x82"));
}

TEST(Utf8Encoder, WritesScalarValuesAndReplacesTheRest) {
  struct Case {
    char32_t in;
    std::string_view out;
  };
  for (const Case& c : {
           Case{0, "\0"sv},
           Case{0x7F, "\x7F"},
           Case{0x80, "\xC2\x80"},
           Case{0x7FF, "\xDF\xBF"},
           Case{0x800, "\xE0\xA0\x80"},
           Case{0xFFFF, "\xEF\xBF\xBF"},
           Case{0x10000, "\xF0\x90\x80\x80"},
           Case{0x10FFFF, "\xF4\x8F\xBF\xBF"},
           Case{0xD800, "\xEF\xBF\xBD"},
           Case{0xDFFF, "\xEF\xBF\xBD"},
           Case{0x110000, "\xEF\xBF\xBD"},
       }) {
    std::string out;
    append_utf8(out, c.in);
    EXPECT_EQ(out, c.out) << std::hex << static_cast<uint32_t>(c.in);
  }
}

TEST(PercentDecode, TwoHexDigitsOrTheTextAsItStands) {
  struct Case {
    std::string_view in, out;
  };
  for (const Case& c : {
           Case{"plain", "plain"}, Case{"%41%62", "Ab"}, Case{"%e2%82%AC", "\xE2\x82\xAC"}, Case{"%00", "\0"sv},
           Case{"%FF", "\xFF"},  // bytes, not checked as UTF-8
           Case{"%%41", "%A"}, Case{"%4", "%4"}, Case{"%4g", "%4g"}, Case{"%zz", "%zz"}, Case{"100%", "100%"},
           Case{"a%2", "a%2"}, Case{"%2541", "%41"},  // decoded once
       }) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

// As the page scripts and the state file expect it.
TEST(ToJsonString, EscapesQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"linux", "\"linux\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string_view("\x00\x01\x1b\x1f", 4), "\"\\u0000\\u0001\\u001b\\u001f\""},
      {"/ \x7f caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9", "\"/ \x7f caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9\""},
      {"it's", "\"it's\""},
      // Bytes that are not UTF-8 pass as they are.
      {"a\xff\xc3", "\"a\xff\xc3\""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json_string(c.text), c.expected) << c.text;
}

TEST(UserDirectories, XdgVariablesCountOnlyWhenAbsolute) {
  struct Case {
    std::optional<std::string> xdg, home, passwd;
    std::optional<std::string> config, data;
  } cases[] = {
      {"/x", "/h", "/p", "/x", "/x"},
      {"rel", "/h", "/p", "/h/.config", "/h/.local/share"},
      {"", "/h", "/p", "/h/.config", "/h/.local/share"},
      {"~/x", "/h/", "/p", "/h/.config", "/h/.local/share"},
      // HOME as it stands, a relative one too; the root gets no second "/".
      {std::nullopt, "rel-home", "/p", "rel-home/.config", "rel-home/.local/share"},
      {std::nullopt, "/", "/p", "/.config", "/.local/share"},
      // Without HOME (or with an empty one), the password database.
      {std::nullopt, "", "/p", "/p/.config", "/p/.local/share"},
      {std::nullopt, std::nullopt, "/p", "/p/.config", "/p/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      // An absolute XDG variable needs no home at all.
      {"/x", std::nullopt, std::nullopt, "/x", "/x"},
  };
  // Each variable is read for its own directory only.
  EXPECT_EQ(config_home({.xdg_data_home = "/x", .home = "/h"}), "/h/.config");
  EXPECT_EQ(data_home({.home = "/h", .xdg_config_home = "/x"}), "/h/.local/share");
  for (const Case& c : cases) {
    DirectoryEnvironment config_env{.home = c.home, .password_database_home = c.passwd, .xdg_config_home = c.xdg};
    DirectoryEnvironment data_env{.xdg_data_home = c.xdg, .home = c.home, .password_database_home = c.passwd};
    const std::string shown = c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)");
    EXPECT_EQ(config_home(config_env), c.config) << shown;
    EXPECT_EQ(data_home(data_env), c.data) << shown;
  }
}

}  // namespace
}  // namespace tamble
