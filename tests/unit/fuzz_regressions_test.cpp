// Inputs that the fuzz targets under fuzz/ found to break a parser, kept as
// regression cases. Each case names the target that found it.

#include <gtest/gtest.h>

#include <string>

#include "src/bridge/ipc_request.h"
#include "src/bridge/post_message.h"

namespace tamble {
namespace {

// post_message_fuzz: a number beyond the range of a double is valid JSON
// text, but the JSON library cannot hold it and threw an exception of a type
// that the parse did not catch, which ended the process. Both roads now
// answer it as a parse error with the position where the parser stopped.
TEST(FuzzRegressions, JsonNumberOutOfRangeIsAParseError) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"1e400", "number overflow parsing '1e400' at line 1 column 5"},
      {"[1.5e310]", "number overflow parsing '1.5e310' at line 1 column 8"},
      {"{\"a\":\n -1e999}", "number overflow parsing '-1e999' at line 2 column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto json = parse_json_text(c.text);
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error().message, c.message);
  }
  // Numbers at the edge of the range still parse.
  auto edge = parse_json_text("[1.7976931348623157e308, -4.9e-324, 1e-400, 18446744073709551615]");
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ((*edge)[0].get<double>(), 1.7976931348623157e308);
  EXPECT_EQ((*edge)[2].get<double>(), 0.0);
}

TEST(FuzzRegressions, OutOfRangeNumberOnEitherRoadIsRefused) {
  auto message = parse_post_message(R"({"cmd":"x","callback":1,"error":2,"payload":[1.5e310],"invokeKey":"k"})");
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().message, "number overflow parsing '1.5e310' at line 1 column 52");

  IpcHttpRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/x";
  request.headers = {{"Content-Type", "application/json"},
                     {"Tamble-Invoke-Key", "k"},
                     {"Origin", "https://www.pellmarrow.com"},
                     {"Tamble-Callback", "1"},
                     {"Tamble-Error", "2"}};
  std::string body = R"({"x": 2e308})";
  request.body = body_of(Bytes(body.begin(), body.end()));
  auto page = parse_ipc_scheme_request(std::move(request));
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message, "number overflow parsing '2e308' at line 1 column 11");
}

}  // namespace
}  // namespace tamble
