// The nesting bound of the JSON that pages send over both bridge roads, and
// the paths that parsed page input takes afterwards. A page may send any
// text; none of it may crash or stall the shell.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge_fakes.h"
#include "src/bridge/ipc_request.h"
#include "src/bridge/post_message.h"

namespace tamble {
namespace {

using testing_fakes::BridgeFixture;
using testing_fakes::kTestKey;

std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// {"a":{"a":...{"a":null}...}}
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "null";
  text += std::string(depth, '}');
  return text;
}

std::string message_with_payload(std::string_view payload, std::string_view key = kTestKey) {
  return R"({"invokeKey":")" + std::string(key) +
         R"(","cmd":"plugin:window|is_maximized","callback":7,"error":8,"options":{"customProtocolIpcBlocked":true},)"
         R"("payload":)" +
         std::string(payload) + "}";
}

TEST(JsonDepth, TheBoundAndTheMessageDeeperInputGets) {
  ASSERT_EQ(kMaxJsonDepth, 128u);
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // null: parses
  };
  const std::string deep_string = "\"" + std::string(1000, '[') + "\"";
  const std::vector<Case> cases = {
      {"arrays at the bound", nested_arrays(128), nullptr},
      {"objects at the bound", nested_objects(128), nullptr},
      {"arrays one deeper", nested_arrays(129), "nesting deeper than 128 levels at line 1 column 129"},
      {"objects one deeper", nested_objects(129), "nesting deeper than 128 levels at line 1 column 641"},
      {"mixed, on the second line",
       "[\n" + std::string(nested_objects(127)).replace(std::size_t{127} * 5, 4, "[]") + "]",
       "nesting deeper than 128 levels at line 2 column 636"},
      {"a million deep", nested_arrays(1000000), "nesting deeper than 128 levels at line 1 column 129"},
      {"unclosed, a million deep", std::string(1000000, '['), "nesting deeper than 128 levels at line 1 column 129"},
      // Brackets inside strings do not nest; siblings do not add up.
      {"brackets in strings", nested_arrays(127, deep_string), nullptr},
      {"siblings at the bound", "[" + nested_arrays(127) + "," + nested_arrays(127) + "]", nullptr},
      {"escaped quote in a string", nested_arrays(127, R"("\"[[[")"), nullptr},
      {"one deeper after such a string", R"(["\"[[[",)" + nested_arrays(128) + "]",
       "nesting deeper than 128 levels at line 1 column 137"},
      // A syntax error before the bound is reached is reported as such.
      {"syntax error first", "[x" + nested_arrays(200),
       "syntax error while parsing value - invalid literal; last read: '[x' at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json_text(c.text);
    if (!c.message) {
      EXPECT_TRUE(parsed.ok()) << parsed.error().message;
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.message);
  }
  // A bound of the caller's own.
  EXPECT_TRUE(parse_json_text(nested_arrays(3), 3).ok());
  auto refused = parse_json_text(nested_arrays(4), 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "nesting deeper than 3 levels at line 1 column 4");
}

// The payload has the same bound on both roads: the posted message's own
// object (or array) is one level more.
TEST(JsonDepth, BothRoadsTakeAPayloadAtTheBoundAndRefuseOneDeeper) {
  for (const auto& [payload, accepted] :
       {std::pair{nested_arrays(128), true}, std::pair{nested_arrays(129), false}, std::pair{nested_objects(128), true},
        std::pair{nested_objects(129), false}, std::pair{nested_arrays(1000000), false}}) {
    SCOPED_TRACE(payload.size());
    auto posted = parse_post_message(message_with_payload(payload));
    auto as_array = parse_post_message(R"(["x",1,2,)" + payload + R"(,null,"k"])");
    IpcHttpRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/x";
    request.headers = {{"Content-Type", "application/json"},
                       {"Tamble-Invoke-Key", "k"},
                       {"Origin", "https://www.pellmarrow.com"},
                       {"Tamble-Callback", "1"},
                       {"Tamble-Error", "2"}};
    request.body = body_of(Bytes(payload.begin(), payload.end()));
    auto scheme = parse_ipc_scheme_request(std::move(request));
    EXPECT_EQ(posted.ok(), accepted);
    EXPECT_EQ(as_array.ok(), accepted);
    EXPECT_EQ(scheme.ok(), accepted);
    if (accepted) {
      ASSERT_TRUE(posted.ok() && scheme.ok());
      EXPECT_EQ(posted->payload, std::get<nlohmann::json>(scheme->body));
      EXPECT_EQ(as_array->payload, posted->payload);
    } else {
      ASSERT_FALSE(posted.ok() || as_array.ok() || scheme.ok());
      EXPECT_EQ(scheme.error().message, payload[0] == '[' ? "nesting deeper than 128 levels at line 1 column 129"
                                                          : "nesting deeper than 128 levels at line 1 column 641");
      EXPECT_TRUE(posted.error().message.starts_with("nesting deeper than 129 levels at line 1 column "))
          << posted.error().message;
      EXPECT_TRUE(as_array.error().message.starts_with("nesting deeper than 129 levels at line 1 column "))
          << as_array.error().message;
    }
  }
}

struct HostileInput : ::testing::Test {
  std::vector<std::string> scripts_after(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fixture.webview->scripts().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return fixture.webview->scripts();
  }
  BridgeFixture fixture;
};

// A message a million levels deep with the key is a parse error on the page
// console; without the key it is dropped unread, as is a wrong key at the
// bound: one line for both, and no reply.
TEST_F(HostileInput, DeepMessagesOnTheScriptMessageRoad) {
  const std::string deep = nested_arrays(1000000);
  ::testing::internal::CaptureStderr();
  handle_ipc_post_message(fixture.ctx, "main", message_with_payload(deep, "wrong"), "https://evil.example/");
  handle_ipc_post_message(fixture.ctx, "main", message_with_payload(deep), "https://www.pellmarrow.com/");
  handle_ipc_post_message(fixture.ctx, "main", message_with_payload(nested_arrays(128), "wrong"),
                          "https://www.pellmarrow.com/");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "page request ignored: its invoke key did not match\n");
  auto scripts = fixture.webview->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].starts_with("console.error(\"nesting deeper than 129 levels at line 1 column ")) << scripts[0];

  // The payload at the bound goes all the way to the window command.
  handle_ipc_post_message(fixture.ctx, "main", message_with_payload(nested_objects(128)),
                          "https://www.pellmarrow.com/");
  scripts = scripts_after(2);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1], "window.__TAMBLE_INTERNALS__.runCallback(7, false)");
  EXPECT_EQ(fixture.window->calls(), std::vector<std::string>{"is_maximized"});
}

TEST_F(HostileInput, DeepBodiesOnTheCustomSchemeRoad) {
  auto request = [](std::string body, std::string key) {
    IpcHttpRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/plugin%3Awindow%7Cis_maximized";
    r.headers = {{"Content-Type", "application/json"},
                 {"Tamble-Invoke-Key", std::move(key)},
                 {"Origin", "https://www.pellmarrow.com"},
                 {"Tamble-Callback", "1"},
                 {"Tamble-Error", "2"}};
    r.body = body_of(Bytes(body.begin(), body.end()));
    return r;
  };
  std::vector<IpcHttpReply> replies;
  auto finish = [&](IpcHttpReply reply) { replies.push_back(std::move(reply)); };
  // A wrong key is dropped unread; the right one gets the parser's refusal.
  for (std::string_view key : {std::string_view("wrong"), kTestKey})
    handle_ipc_scheme_request(fixture.ctx, "main", request(nested_arrays(1000000), std::string(key)), finish);
  ASSERT_EQ(replies.size(), 1u);
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), "nesting deeper than 128 levels at line 1 column 129");
  }
  EXPECT_TRUE(fixture.window->calls().empty());
}

}  // namespace
}  // namespace tamble
