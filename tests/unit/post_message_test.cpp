/*
 * Tests the path a page message takes into the shell. parse_post_message reads either the object
 * form or the six-element array form into a command, callback and error ids, payload, headers, a
 * blocked flag and the invoke key. callback_script turns an Outcome into a runCallback call, and
 * moves large structured results into a ChannelStore that the page then fetches back.
 * handle_ipc_post_message joins these for a webview label: it checks the key first, then the size,
 * then parsing, and then the origin taken from the address. The fixtures watch a fake webview's
 * scripts and a fake window's calls.
 */
#include "src/bridge/post_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge_fakes.h"
#include "src/bridge/page_json.h"

namespace tamble {
namespace {

using testing_fakes::BridgeFixture;
using testing_fakes::kTestKey;

// A std::string copy of the fixture key, so the message texts below can be built with operator+.
const std::string kKey(kTestKey);

TEST(PostMessageParse, ObjectAndArrayForms) {
  // The error id 4294967295 is the largest uint32 and is accepted. The unknown "extra" member is
  // ignored.
  auto object = parse_post_message(R"({"cmd":"plugin:window|close","callback":1,"error":4294967295,)"
                                   R"("payload":{"label":"main"},"options":{"headers":{"A":"b"},)"
                                   R"("customProtocolIpcBlocked":true},"invokeKey":")" +
                                   kKey + R"(","extra":0})");
  ASSERT_TRUE(object.ok()) << object.error().message;
  EXPECT_EQ(object->command, "plugin:window|close");
  EXPECT_EQ(object->callback, 1u);
  EXPECT_EQ(object->error, 4294967295u);
  EXPECT_EQ(object->payload, (nlohmann::json{{"label", "main"}}));
  // The header was sent as "A" and is found as "a", so header lookup ignores case.
  EXPECT_EQ(object->headers.get("a"), "b");
  EXPECT_TRUE(object->custom_protocol_ipc_blocked);
  EXPECT_EQ(object->key, kKey);

  // The array order is command, callback, error, payload, options and key. A null options slot
  // leaves the flag false and the headers empty.
  auto array = parse_post_message(R"(["hello",3,4,[1,2],null,")" + kKey + R"("])");
  ASSERT_TRUE(array.ok()) << array.error().message;
  EXPECT_EQ(array->command, "hello");
  EXPECT_EQ(array->callback, 3u);
  EXPECT_EQ(array->error, 4u);
  EXPECT_EQ(array->payload, nlohmann::json::array({1, 2}));
  EXPECT_FALSE(array->custom_protocol_ipc_blocked);
  EXPECT_TRUE(array->headers.entries().empty());

  // "options" may be left out entirely, while payload must be present even when it is null.
  auto no_options = parse_post_message(R"({"cmd":"a","callback":0,"error":0,"payload":null,"invokeKey":"k"})");
  ASSERT_TRUE(no_options.ok()) << no_options.error().message;
  EXPECT_TRUE(no_options->payload.is_null());
}

TEST(PostMessageParse, RefusedTexts) {
  const std::string tail = R"(,"invokeKey":"k"})";
  // Each text breaks one rule: not JSON, empty, or a bare number. Otherwise cmd is missing or not
  // a string, or callback is too large (2^32), negative, fractional or a string. Otherwise error,
  // payload or invokeKey is missing, options is not an object, a header value or the flag has the
  // wrong type, or the array has five or seven elements.
  const std::vector<std::string> bad = {
      "not json",
      "",
      "42",
      R"({"callback":1,"error":2,"payload":{})" + tail,
      R"({"cmd":"a","callback":4294967296,"error":2,"payload":{})" + tail,
      R"({"cmd":"a","callback":-1,"error":2,"payload":{})" + tail,
      R"({"cmd":"a","callback":1.5,"error":2,"payload":{})" + tail,
      R"({"cmd":"a","callback":"1","error":2,"payload":{})" + tail,
      R"({"cmd":"a","callback":1,"payload":{})" + tail,
      R"({"cmd":"a","callback":1,"error":2})" + tail,
      R"({"cmd":"a","callback":1,"error":2,"payload":{}})",
      R"({"cmd":5,"callback":1,"error":2,"payload":{})" + tail,
      R"({"cmd":"a","callback":1,"error":2,"payload":{},"options":[])" + tail,
      R"({"cmd":"a","callback":1,"error":2,"payload":{},"options":{"headers":{"a":1}})" + tail,
      R"({"cmd":"a","callback":1,"error":2,"payload":{},"options":{"customProtocolIpcBlocked":1})" + tail,
      R"(["a",1,2,{},null])",
      R"(["a",1,2,{},null,"k",7])",
  };
  for (const auto& text : bad) {
    auto parsed = parse_post_message(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // Every refusal must carry a non-empty message, since that text is what reaches the console.
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

// Calls callback_script with callback id 7 and error id 8. The default command is not a channel
// fetch, so a test only varies the outcome, the command and the blocked flag. `store` keeps queued
// data between building the script and take.
struct CallbackScripts : ::testing::Test {
  std::string script(const Outcome& o, std::string_view command = "plugin:x|y", bool blocked = false) {
    return callback_script(command, o, 7, 8, blocked, store);
  }
  ChannelStore store;
};

// Wraps size - 4 letters in [" and "], which adds four bytes. For example, 8191 gives 8187 'a's.
// The size must be at least 4.
std::string json_of_size(std::size_t size) {
  std::string text = "[\"" + std::string(size - 4, 'a') + "\"]";
  EXPECT_EQ(text.size(), size);
  return text;
}

const std::string kRun = "window.__TAMBLE_INTERNALS__.runCallback(";

// JSON of 8191 bytes goes inline. At 8192 bytes the data is left out of the script and queued. The
// script fetches it by id and passes it to runCallback(7, ...), and reports fetch failures with
// console.error.
TEST_F(CallbackScripts, JsonChannelLimit) {
  std::string small = json_of_size(8191);
  EXPECT_EQ(script(Outcome::success_json(small)), kRun + "7, " + small + ")");

  std::string large = json_of_size(8192);
  std::string queued = script(Outcome::success_json(large));
  EXPECT_EQ(queued.find(large), std::string::npos);
  EXPECT_NE(
      queued.find(
          R"(window.__TAMBLE_INTERNALS__.invoke("plugin:channel|fetch", null, {"headers":{"Tamble-Channel-Id":")"),
      std::string::npos)
      << queued;
  EXPECT_NE(queued.find(".then((data) => " + kRun + "7, data))"), std::string::npos) << queued;
  EXPECT_NE(queued.find("console.error"), std::string::npos);

  // Adding 20 skips the 20 characters of Tamble-Channel-Id":" so the index lands on the id. stoul
  // then stops at the closing quote.
  auto id_start = queued.find("Tamble-Channel-Id\":\"") + 20;
  uint32_t id = std::stoul(queued.substr(id_start));
  auto data = store.take(id);
  ASSERT_TRUE(data.has_value());
  // The queued entry holds the exact JSON text, not a parsed copy.
  EXPECT_EQ(std::get<std::string>(*data), large);
}

// The byte limit is 1024. 1023 bytes go inline as a Uint8Array whose buffer is passed, while 1024
// bytes go through the channel.
TEST_F(CallbackScripts, BytesChannelLimit) {
  Bytes small(1023, 1);
  std::string at_once = script(Outcome::success_bytes(small));
  EXPECT_TRUE(at_once.starts_with(kRun + "7, new Uint8Array([1,1,")) << at_once.substr(0, 80);
  EXPECT_TRUE(at_once.ends_with("1]).buffer)"));

  Bytes large(1024, 2);
  std::string queued = script(Outcome::success_bytes(large));
  EXPECT_NE(queued.find("plugin:channel|fetch"), std::string::npos);
  auto id_start = queued.find("Tamble-Channel-Id\":\"") + 20;
  auto data = store.take(std::stoul(queued.substr(id_start)));
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::get<Bytes>(*data), large);
}

// No channel is used when the page has blocked custom-protocol IPC, when the command is itself the
// channel fetch, or when the JSON is a string rather than an array or object. In those cases even
// 9000-byte results go inline.
TEST_F(CallbackScripts, NoChannelWhenBlockedOrFetchingOrNotStructured) {
  std::string large = json_of_size(9000);
  EXPECT_EQ(script(Outcome::success_json(large), "plugin:x|y", true), kRun + "7, " + large + ")");
  EXPECT_EQ(script(Outcome::success_json(large), "plugin:channel|fetch"), kRun + "7, " + large + ")");
  std::string long_string = "\"" + std::string(9000, 'b') + "\"";
  EXPECT_EQ(script(Outcome::success_json(long_string)), kRun + "7, " + long_string + ")");
  // Only the prefix is compared, and kRun.size() + 8 covers "7, [3,3,". When blocked, bytes go as
  // a plain JSON array instead of a Uint8Array.
  EXPECT_EQ(script(Outcome::success_bytes(Bytes(2000, 3)), "plugin:x|y", true).substr(0, kRun.size() + 8),
            kRun + "7, [3,3,");
  EXPECT_EQ(script(Outcome::success_bytes({4, 5}), "plugin:channel|fetch"), kRun + "7, [4,5])");
  // A failure goes to error id 8, with its text written as an escaped JSON string.
  EXPECT_EQ(script(Outcome::failure_text("Command \"q\" not found")), kRun + R"(8, "Command \"q\" not found"))");
}

// Ids from two stores differ, so numbering is not per store. A store yields only its own ids, and
// take removes the entry, so a second take finds nothing.
TEST(ChannelStore, NumbersAreFreshAcrossStores) {
  ChannelStore a, b;
  uint32_t first = a.queue(std::string("1"));
  uint32_t second = b.queue(std::string("2"));
  EXPECT_NE(first, second);
  EXPECT_FALSE(a.take(second).has_value());
  EXPECT_TRUE(a.take(first).has_value());
  EXPECT_FALSE(a.take(first).has_value());
}

struct PostMessageRoad : ::testing::Test {
  // Polls every 2 ms for up to 5 s, because command replies may arrive on another thread after
  // handle_ipc_post_message returns.
  std::vector<std::string> scripts_after(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fixture.webview->scripts().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return fixture.webview->scripts();
  }
  // Builds a keyed text with callback 7 and error 8. The blocked flag is set so that replies
  // always come inline.
  static std::string message(std::string_view cmd, std::string_view key = kTestKey) {
    return testing_fakes::keyed_message({{"cmd", cmd},
                                         {"callback", 7},
                                         {"error", 8},
                                         {"payload", nullptr},
                                         {"options", {{"customProtocolIpcBlocked", true}}}},
                                        key);
  }
  BridgeFixture fixture;
};

// The key matches but callback is out of range, so one console.error script appears at once,
// without waiting, and no command runs.
TEST_F(PostMessageRoad, ParseErrorGoesToTheConsole) {
  handle_ipc_post_message(fixture.ctx, "main", R"({"invokeKey":")" + kKey + R"(","cmd":"a","callback":4294967296})",
                          "https://www.pellmarrow.com/");
  auto scripts = fixture.webview->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].starts_with("console.error(\"")) << scripts[0];
  EXPECT_TRUE(scripts[0].ends_with("\")"));
}

// An unknown label drops the text before any key or parse check, so even garbage gives nothing.
TEST_F(PostMessageRoad, UnknownWebviewIsDropped) {
  handle_ipc_post_message(fixture.ctx, "nope", "garbage", "https://www.pellmarrow.com/");
  EXPECT_TRUE(fixture.webview->scripts().empty());
}

// The page address picks the origin. Pages on the app's own site get the command's result, while
// another host gets the ACL refusal on error id 8.
TEST_F(PostMessageRoad, AddressDecidesTheOrigin) {
  handle_ipc_post_message(fixture.ctx, "main", message("plugin:window|is_maximized"), "https://www.pellmarrow.com/x");
  EXPECT_EQ(scripts_after(1), std::vector<std::string>{kRun + "7, false)"});

  handle_ipc_post_message(fixture.ctx, "main", message("plugin:window|is_maximized"), "https://evil.example/");
  auto scripts = scripts_after(2);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1], kRun + R"(8, "Command plugin:window|is_maximized not allowed by ACL"))");
}

// With no address, or text that is not a URL, the command is refused by ACL exactly like a foreign
// origin. It is never treated as local, and the window gets no call.
TEST_F(PostMessageRoad, UnclassifiableAddressIsRefusedNeverLocal) {
  for (const std::optional<std::string>& address :
       {std::optional<std::string>(), std::optional<std::string>("not a url")}) {
    fixture.webview->url = address;
    handle_ipc_post_message(fixture.ctx, "main", message("plugin:window|close"), address);
  }
  auto scripts = fixture.webview->scripts();
  ASSERT_EQ(scripts.size(), 2u);
  for (const auto& s : scripts) EXPECT_EQ(s, kRun + R"(8, "Command plugin:window|close not allowed by ACL"))");
  EXPECT_TRUE(fixture.window->calls().empty());

  ::testing::internal::CaptureStderr();
  // With a wrong key and no address, the key check drops the text before any origin decision, so
  // no third script appears.
  handle_ipc_post_message(fixture.ctx, "main", message("plugin:window|close", "wrong"), std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "page request ignored: its invoke key did not match\n");
  EXPECT_EQ(fixture.webview->scripts().size(), 2u);
}

// The key here lacks its first character. The 20 ms sleep gives any stray asynchronous reply time
// to show up before emptiness is checked.
TEST_F(PostMessageRoad, WrongKeyGetsNoScript) {
  ::testing::internal::CaptureStderr();
  handle_ipc_post_message(fixture.ctx, "main", message("plugin:window|close", kTestKey.substr(1)),
                          "https://www.pellmarrow.com/");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "page request ignored: its invoke key did not match\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fixture.webview->scripts().empty());
  EXPECT_TRUE(fixture.window->calls().empty());
}

// The key is looked for where the bridge script writes it, before anything
// is parsed: any other text is a wrong key.
TEST(PostMessageKey, OnlyTheBridgesLayoutWithTheKeyHoldsIt) {
  // The key must sit right after the opening {"invokeKey":" and be followed by a closing quote.
  const std::string good = R"({"invokeKey":")" + kKey + R"(",)";
  struct Case {
    const char* name;
    std::string text;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"the bridge's layout", good + R"("cmd":"a"})", true},
      {"nothing after the key", R"({"invokeKey":")" + kKey + R"("})", true},
      {"empty", "", false},
      {"not JSON", "garbage", false},
      {"the prefix alone", R"({"invokeKey":")", false},
      {"the key unclosed", R"({"invokeKey":")" + kKey, false},
      {"a wrong character", R"({"invokeKey":")" + kKey.substr(0, 19) + R"(x"})", false},
      {"a prefix of the key", R"({"invokeKey":")" + kKey.substr(0, 19) + R"("})", false},
      {"a longer key", R"({"invokeKey":")" + kKey + R"(x"})", false},
      {"space before the member", R"({ "invokeKey":")" + kKey + R"("})", false},
      {"the key as a later member", R"({"cmd":"a","invokeKey":")" + kKey + R"("})", false},
      {"the array form", R"(["a",1,2,null,null,")" + kKey + R"("])", false},
      {"another member's name", R"({"invokeKeys":")" + kKey + R"("})", false},
  };
  // Only the first two cases hold the key. Every other text differs from that exact layout or from
  // the key's exact length.
  for (const auto& c : cases) EXPECT_EQ(message_holds_key(kKey, c.text), c.holds) << c.name;
}

// Texts without the key, whatever else is wrong with them, are dropped
// alike: no script, no parse error on the console, no command; one line on
// standard error for all of them.
TEST_F(PostMessageRoad, TextsWithoutTheKeyAreDroppedAlike) {
  // The last entry is oversized but its key is wrong, so it is dropped as keyless and is not
  // reported as too large. The array form and the key given as a later member count as keyless
  // too.
  const std::vector<std::string> keyless = {
      "garbage",
      R"({"cmd":"a","callback":4294967296})",
      message("plugin:window|close", "wrong"),
      message("plugin:window|close", kTestKey.substr(1)),
      R"({"cmd":"plugin:window|close","callback":7,"error":8,"payload":null,"invokeKey":")" + kKey + R"("})",
      R"(["plugin:window|close",7,8,null,null,")" + kKey + R"("])",
      R"({"invokeKey":"x",)" + std::string(kMaxRequestBytes, ' ') + "}",
  };
  ::testing::internal::CaptureStderr();
  for (const auto& text : keyless) handle_ipc_post_message(fixture.ctx, "main", text, "https://www.pellmarrow.com/");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "page request ignored: its invoke key did not match\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fixture.webview->scripts().empty());
  EXPECT_TRUE(fixture.window->calls().empty());
}

// A keyed message is read up to the bound, and refused on the console
// beyond it.
TEST_F(PostMessageRoad, KeyedMessagesUpToTheBound) {
  std::string at_bound = message("plugin:window|is_maximized");
  // Spaces go in before the final '}', which keeps the JSON valid while it grows to exactly
  // kMaxRequestBytes.
  at_bound.insert(at_bound.size() - 1, kMaxRequestBytes - at_bound.size(), ' ');
  ASSERT_EQ(at_bound.size(), kMaxRequestBytes);
  handle_ipc_post_message(fixture.ctx, "main", at_bound, "https://www.pellmarrow.com/");
  EXPECT_EQ(scripts_after(1), std::vector<std::string>{kRun + "7, false)"});

  // One byte past the bound is refused synchronously with a console error, and no reply to
  // callback 7 is added.
  at_bound.insert(at_bound.size() - 1, " ");
  handle_ipc_post_message(fixture.ctx, "main", at_bound, "https://www.pellmarrow.com/");
  auto scripts = fixture.webview->scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1], R"(console.error("message larger than 64 MiB"))");
}

}  // namespace
}  // namespace tamble
