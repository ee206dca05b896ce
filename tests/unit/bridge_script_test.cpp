#include "src/bridge/bridge_script.h"

#include <gtest/gtest.h>

#include <string>

#include "src/base/text.h"
#include "src/model/protocol.h"

namespace tamble {
namespace {

size_t count(std::string_view text, std::string_view pattern) {
  size_t n = 0;
  for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + pattern.size())) ++n;
  return n;
}

TEST(ReplaceAll, ScansLeftToRightWithoutOverlaps) {
  struct Case {
    std::string_view text, pattern, replacement, expected;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"abab", "ab", "", ""},
      {"xabyabz", "ab", "[$&]", "x[$&]y[$&]z"},
      {"no match", "zz", "y", "no match"},
      {"ab", "ab", "abab", "abab"},  // the replacement is not scanned again
      {"", "a", "b", ""},
      {"text", "", "x", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_all(c.text, c.pattern, c.replacement), c.expected) << c.text;
}

TEST(WrapInJsonParse, EscapesBackslashesAndSingleQuotes) {
  EXPECT_EQ(wrap_in_json_parse("\"linux\""), "JSON.parse('\"linux\"')");
  // A value with a backslash: two in the JSON text, four in the expression.
  EXPECT_EQ(wrap_in_json_parse(to_json_string("a\\b")), "JSON.parse('\"a\\\\\\\\b\"')");
  EXPECT_EQ(wrap_in_json_parse(to_json_string("it's")), "JSON.parse('\"it\\'s\"')");
}

TEST(BridgeTemplate, HoldsEachPlaceholderOnce) {
  for (std::string_view placeholder :
       {kInvokeKeyPlaceholder, kProcessIpcMessagePlaceholder, kOsNamePlaceholder, kFetchChannelDataPlaceholder})
    EXPECT_EQ(count(bridge_template(), placeholder), 1u) << placeholder;
  EXPECT_EQ(count(process_ipc_message_function(), "__"), 0u);
}

TEST(RenderInvokeScript, FillsInTheFourValues) {
  const std::string key = "0123456789abcdefABCD";
  std::string script = render_invoke_script(key);
  for (std::string_view placeholder :
       {kInvokeKeyPlaceholder, kProcessIpcMessagePlaceholder, kOsNamePlaceholder, kFetchChannelDataPlaceholder})
    EXPECT_EQ(count(script, placeholder), 0u) << placeholder;
  EXPECT_EQ(count(script, process_ipc_message_function()), 1u);
  EXPECT_EQ(count(script, "JSON.parse('\"" + key + "\"')"), 1u);
  EXPECT_EQ(count(script, key), 1u);
  EXPECT_EQ(count(script, "JSON.parse('\"linux\"')"), 1u);
  EXPECT_EQ(count(script, "JSON.parse('\"" + std::string(protocol::kChannelFetchCommand) + "\"')"), 1u);
  EXPECT_EQ(script.size(), bridge_template().size() - kProcessIpcMessagePlaceholder.size() +
                               process_ipc_message_function().size() - kInvokeKeyPlaceholder.size() -
                               kOsNamePlaceholder.size() - kFetchChannelDataPlaceholder.size() +
                               3 * std::string_view("JSON.parse('\"\"')").size() + key.size() + 5 +
                               protocol::kChannelFetchCommand.size());
}

// The page side and the shell side must use the same names.
TEST(BridgeTemplate, UsesTheSharedNames) {
  std::string_view script = bridge_template();
  for (std::string_view name :
       {protocol::kCallbackHeader, protocol::kErrorHeader, protocol::kInvokeKeyHeader, protocol::kOutcomeHeader,
        protocol::kInternalsObject, protocol::kInvokeKeyField, protocol::kRunCallbackFunction})
    EXPECT_NE(script.find(name), std::string_view::npos) << name;
  EXPECT_NE(script.find("'" + std::string(protocol::kIpcScheme) + "'"), std::string_view::npos);
  EXPECT_NE(process_ipc_message_function().find(protocol::kSerializeMethod), std::string_view::npos);
}

}  // namespace
}  // namespace tamble
