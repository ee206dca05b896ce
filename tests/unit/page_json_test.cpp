// The page's JSON reader builds the document itself, through the JSON
// library's public event interface: it must build what the library's own
// parser builds.

#include "src/bridge/page_json.h"

#include <gtest/gtest.h>

namespace tamble {
namespace {

TEST(PageJson, BuildsWhatTheLibrarysParserBuilds) {
  for (const char* text : {
           "null",
           "true",
           "false",
           "0",
           "-7",
           "18446744073709551615",
           "-9223372036854775808",
           "1.5",
           "-0.0",
           "1e300",
           R"("text \"quoted\" \u00e9 \ud83d\ude00")",
           "[]",
           "{}",
           "[[], {}, [[]]]",
           R"({"a": 1, "b": [1, "two", {"c": null}], "d": {"e": {"f": [true, false]}}})",
           R"([{"a": [1, 2]}, {"a": [3, {"b": [4]}]}, 5])",
           // A repeated key keeps its last value, nested or not.
           R"({"k": 1, "k": 2})",
           R"({"k": {"x": 1}, "k": [2]})",
           R"({"o": {"k": [1], "k": {"y": 2}}, "z": 0})",
       }) {
    auto read = parse_json_text(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().message;
    const nlohmann::json expected = nlohmann::json::parse(text);
    EXPECT_EQ(*read, expected) << text;
    EXPECT_EQ(read->dump(), expected.dump()) << text;  // the same kinds of number too
  }
}

}  // namespace
}  // namespace tamble
