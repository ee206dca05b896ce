/*
 * Tests dispatch_bridge_request, which takes a page request (command, callback and error ids,
 * body, URL, invoke key) and answers it once through a responder, or not at all when the key is
 * wrong. Between request and reply it checks the key, decides whether the origin is local or
 * remote, consults the deny and allow tables, and then hands the command to the application
 * handler, a registered service, or the channel store. A fresh BridgeFixture supplies the context,
 * the fake window and web view, the tables, the services, the channels and the custom schemes.
 * Each test changes that fixture before sending. The helpers decide_origin, invoke_keys_match,
 * KeyMismatchLog and split_command are also tested on their own.
 */
#include "src/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "bridge_fakes.h"
#include "src/model/protocol.h"

namespace tamble {
namespace {

using testing_fakes::BridgeFixture;
using testing_fakes::FakeWebview;
using testing_fakes::FakeWindow;
using testing_fakes::kTestKey;
using testing_fakes::Replies;

// gtest builds a new instance for each TEST_F, so the table and context changes a test makes do
// not reach the next one.
struct Dispatcher : ::testing::Test {
  // The callback and error ids differ, 11 and 12, so send can tell which id a reply carried. The
  // URL must parse, because it is dereferenced without a check. The key is set to the fixture's
  // key, so the key check passes unless a test overwrites it.
  static PageRequest request(std::string command, std::string_view url,
                             nlohmann::json body = nlohmann::json::object()) {
    PageRequest r;
    r.command = std::move(command);
    r.callback = 11;
    r.error = 12;
    r.body = std::move(body);
    r.url = *Url::parse(url);
    r.key = std::string(kTestKey);
    return r;
  }

  // Dispatches and waits for the one reply; returns its JSON rendering
  // prefixed with "ok " or "error ".
  std::string send(PageRequest r, const WebviewPtr& webview = nullptr) const {
    Replies replies;
    dispatch_bridge_request(fixture.ctx, webview ? webview : fixture.webview, std::move(r), replies.responder());
    auto got = replies.wait_for(1);
    // Zero replies, or more than one, both give "no reply", so an extra reply fails a test as
    // well.
    if (got.size() != 1) return "no reply";
    const Outcome& o = got[0].outcome;
    if (o.kind == Outcome::Kind::kError) {
      // An error reply must carry the error id, and every other reply must carry the callback id.
      EXPECT_EQ(got[0].error, 12u);
      return "error " + o.error.get<std::string>();
    }
    EXPECT_EQ(got[0].callback, 11u);
    // A bytes outcome is rendered as raw characters, so Bytes{'h','i'} comes out as "bytes hi".
    if (o.kind == Outcome::Kind::kBytes) return "bytes " + std::string(o.bytes.begin(), o.bytes.end());
    return "ok " + o.json;
  }

  // Adds an allow entry for local origins whose window label matches the glob "main", which the
  // fixture's window matches.
  void grant_locally(const std::string& command) {
    AccessEntry entry;
    entry.origin = OriginRule::local();
    entry.window_globs.push_back(*compile_glob("main"));
    fixture.tables.allowed_commands[command].push_back(entry);
  }

  BridgeFixture fixture;
};

TEST_F(Dispatcher, OriginsOfTheWindowCommands) {
  struct Case {
    const char* url;
    const char* reply;
  };
  // The window command is allowed from the front end's host with or without the www prefix, on an
  // explicit port 443 too, and from the app's own scheme at host localhost. "ok false" means the
  // fake window was asked and reported that it is not maximized. Plain http, port 8443, another
  // subdomain, another host of the app's scheme, and an unregistered scheme are all refused by the
  // ACL.
  const std::vector<Case> cases = {
      {"https://www.pellmarrow.com", "ok false"},
      {"https://www.pellmarrow.com/some/path?q=1#f", "ok false"},
      {"https://www.pellmarrow.com:443/", "ok false"},
      {"https://pellmarrow.com", "ok false"},
      {"https://pellmarrow.com/a?b#c", "ok false"},
      {"tamble://localhost/", "ok false"},
      {"https://evil.example", "error Command plugin:window|is_maximized not allowed by ACL"},
      {"http://www.pellmarrow.com", "error Command plugin:window|is_maximized not allowed by ACL"},
      {"https://www.pellmarrow.com:8443", "error Command plugin:window|is_maximized not allowed by ACL"},
      {"https://pellmarrow.com:8443", "error Command plugin:window|is_maximized not allowed by ACL"},
      {"https://app.pellmarrow.com", "error Command plugin:window|is_maximized not allowed by ACL"},
      {"tamble://elsewhere/", "error Command plugin:window|is_maximized not allowed by ACL"},
      {"custom://anything/", "error Command plugin:window|is_maximized not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(send(request("plugin:window|is_maximized", c.url)), c.reply) << c.url;
}

// Registering the scheme makes its URLs local: the window command passes. hello then passes the
// ACL too and fails only because nothing serves it, hence "not found" rather than "not allowed".
TEST_F(Dispatcher, RegisteredCustomSchemeIsLocal) {
  fixture.custom_schemes.add("custom");
  EXPECT_EQ(send(request("plugin:window|is_maximized", "custom://anything/")), "ok false");
  EXPECT_EQ(send(request("hello", "custom://anything/")), "error Command hello not found");
}

// The www host is local because it matches front_end_location. The bare host is remote, and its
// decision keeps the URL, path included. Resetting front_end_location makes the www host remote,
// while the app's own scheme at localhost stays local.
TEST_F(Dispatcher, OriginDecision) {
  auto is_local = [&](std::string_view url) {
    return decide_origin(fixture.ctx, *Url::parse(url)).kind == CommandOrigin::Kind::kLocal;
  };
  EXPECT_TRUE(is_local("https://www.pellmarrow.com/x"));
  EXPECT_FALSE(is_local("https://pellmarrow.com/"));
  auto remote = decide_origin(fixture.ctx, *Url::parse("https://pellmarrow.com/p"));
  EXPECT_EQ(remote.url.path, "/p");
  fixture.ctx.front_end_location.reset();
  EXPECT_FALSE(is_local("https://www.pellmarrow.com/x"));
  EXPECT_TRUE(is_local("tamble://localhost/x"));
}

// The two grants let these commands through the ACL, so their errors come from the lookup that
// follows.
TEST_F(Dispatcher, RefusalTexts) {
  grant_locally("plugin:nosuch|thing");
  grant_locally("plugin:window|internal_toggle_maximize");
  struct Case {
    const char* command;
    const char* url;
    const char* reply;
  };
  // hello is "not found" locally but "not allowed" from remote origins, so the ACL comes first for
  // those. A service name without a command, extra pipe pieces, and a command in the wrong case
  // are all refused by the ACL. Past the ACL, an unknown service is reported by its name, and an
  // unserved command by its part after the pipe.
  const std::vector<Case> cases = {
      {"hello", "https://www.pellmarrow.com/", "error Command hello not found"},
      {"hello", "https://pellmarrow.com/", "error Command hello not allowed by ACL"},
      {"hello", "https://evil.example/", "error Command hello not allowed by ACL"},
      {"plugin:window", "https://www.pellmarrow.com/", "error Command plugin:window not allowed by ACL"},
      {"plugin:window|close|extra", "https://www.pellmarrow.com/",
       "error Command plugin:window|close|extra not allowed by ACL"},
      {"plugin:window|Close", "https://www.pellmarrow.com/", "error Command plugin:window|Close not allowed by ACL"},
      {"plugin:nosuch|thing", "https://www.pellmarrow.com/", "error plugin nosuch not found"},
      {"plugin:window|internal_toggle_maximize", "https://www.pellmarrow.com/",
       "error Command internal_toggle_maximize not found"},
      {"plugin:channel|other", "https://www.pellmarrow.com/", "error Command plugin:channel|other not allowed by ACL"},
      {"plugin:channel", "https://www.pellmarrow.com/", "error Command plugin:channel not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(send(request(c.command, c.url)), c.reply) << c.command << " " << c.url;
  // A refused or unserved command reaches neither the window, not even as a
  // query, nor the page other than by its reply.
  EXPECT_EQ(fixture.window->calls(), std::vector<std::string>{});
  EXPECT_EQ(fixture.webview->scripts(), std::vector<std::string>{});
}

TEST_F(Dispatcher, AppCommandCheckFlagGatesLocalAppCommands) {
  // With this flag set, local application commands need an allow entry as well, so an ungranted
  // hello is refused instead of reported missing.
  fixture.tables.app_command_check = true;
  EXPECT_EQ(send(request("hello", "https://www.pellmarrow.com/")), "error Command hello not allowed by ACL");
}

TEST_F(Dispatcher, ApplicationHandlerGetsTheFullText) {
  std::string seen;
  // The handler sees the command as sent, and whatever it resolves with becomes the "ok" reply.
  fixture.ctx.app_command_handler = [&](ShellHandle&, Invocation& inv) {
    seen = inv.command;
    inv.resolve_json("1");
    return true;
  };
  EXPECT_EQ(send(request("hello", "https://www.pellmarrow.com/")), "ok 1");
  EXPECT_EQ(seen, "hello");
}

// A service is handed its command after the registry's lock is released: a
// command carried out at once may cause a window event, whose delivery to
// the services takes the lock again, from this thread or from another.
TEST_F(Dispatcher, ServiceRunsOutsideTheRegistryLock) {
  Service probe;
  probe.name = "probe";
  bool lock_free = false;
  // Kept outside the route: a thread still waiting for the lock is joined
  // only once the dispatcher has let it go.
  std::future<std::size_t> other;
  probe.route = [&](ShellHandle&, Invocation& inv) {
    // names() takes the registry's lock. If the route ran while the dispatcher held that lock,
    // this thread would block past the two seconds and lock_free would stay false.
    other = std::async(std::launch::async, [&] { return fixture.services.names().size(); });
    lock_free = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    inv.resolve_json("1");
    return true;
  };
  fixture.services.register_plugin(std::move(probe));
  // The probe service is not in the fixture's tables, so without this grant the ACL would refuse
  // it before the route ran.
  grant_locally("plugin:probe|run");
  EXPECT_EQ(send(request("plugin:probe|run", "https://www.pellmarrow.com/")), "ok 1");
  EXPECT_TRUE(lock_free) << "the route ran under the registry's lock";
}

TEST_F(Dispatcher, ChannelFetchFromAnyOrigin) {
  // Channel fetch passes every origin, so these errors come from the header check, not from the
  // ACL. A missing header and a non-numeric id both give "missing channel id header"; a numeric id
  // with nothing queued gives "data not found".
  for (const char* url : {"https://evil.example/", "http://www.pellmarrow.com/", "https://www.pellmarrow.com/"}) {
    EXPECT_EQ(send(request("plugin:channel|fetch", url)), "error missing channel id header") << url;

    PageRequest unknown = request("plugin:channel|fetch", url);
    unknown.headers.set("Tamble-Channel-Id", "4000000000");
    EXPECT_EQ(send(std::move(unknown)), "error data not found") << url;

    PageRequest bad = request("plugin:channel|fetch", url);
    bad.headers.set("Tamble-Channel-Id", "x1");
    EXPECT_EQ(send(std::move(bad)), "error missing channel id header") << url;
  }
  // queue returns the id of the stored data: a JSON text comes back as an "ok" reply, and bytes
  // come back as a "bytes" reply.
  uint32_t json_id = fixture.channels.queue(std::string(R"({"big":true})"));
  uint32_t bytes_id = fixture.channels.queue(Bytes{'h', 'i'});
  PageRequest fetch_json = request("plugin:channel|fetch", "https://evil.example/");
  // The header name is matched regardless of case, and a leading "+" on the id is accepted.
  fetch_json.headers.set("tamble-channel-id", std::to_string(json_id));
  EXPECT_EQ(send(std::move(fetch_json)), R"(ok {"big":true})");
  PageRequest fetch_bytes = request("plugin:channel|fetch", "https://evil.example/");
  fetch_bytes.headers.set("Tamble-Channel-Id", "+" + std::to_string(bytes_id));
  EXPECT_EQ(send(std::move(fetch_bytes)), "bytes hi");
  PageRequest again = request("plugin:channel|fetch", "https://evil.example/");
  again.headers.set("Tamble-Channel-Id", std::to_string(json_id));
  // A fetched entry is gone, so fetching the same id again finds nothing.
  EXPECT_EQ(send(std::move(again)), "error data not found");
}

TEST_F(Dispatcher, DeniedCommandsComeFirst) {
  AccessEntry deny_local;
  deny_local.origin = OriginRule::local();
  // This glob matches no window label, yet the deny entry still refuses the local request: only
  // its origin is checked.
  deny_local.window_globs.push_back(*compile_glob("nothing-matches-labels-here"));
  fixture.tables.denied_commands["plugin:window|is_maximized"].push_back(deny_local);
  // Only the origin step of a denied entry counts: its labels do not.
  EXPECT_EQ(send(request("plugin:window|is_maximized", "https://www.pellmarrow.com/")),
            "error Command plugin:window|is_maximized not allowed by ACL");
  // The bare host is remote, so the local-only deny entry does not touch it, and the allow tables
  // let it through.
  EXPECT_EQ(send(request("plugin:window|is_maximized", "https://pellmarrow.com/")), "ok false");
}

// Access follows the label of the window that holds the web view, not the web view's own label. A
// window labelled "Main" fails the case-sensitive "main" glob, a web view labelled "second" in the
// fixture's window passes, and a web view with no window is refused.
TEST_F(Dispatcher, WindowAndWebviewLabels) {
  auto other_window = std::make_shared<FakeWindow>("Main");
  auto in_other = std::make_shared<FakeWebview>("main", other_window);
  EXPECT_EQ(send(request("plugin:window|is_maximized", "https://www.pellmarrow.com/"), in_other),
            "error Command plugin:window|is_maximized not allowed by ACL");
  auto second_view = std::make_shared<FakeWebview>("second", fixture.window);
  EXPECT_EQ(send(request("plugin:window|is_maximized", "https://www.pellmarrow.com/"), second_view), "ok false");
  auto orphan = std::make_shared<FakeWebview>("main", nullptr);
  EXPECT_EQ(send(request("plugin:window|is_maximized", "https://www.pellmarrow.com/"), orphan),
            "error Command plugin:window|is_maximized not allowed by ACL");
}

TEST_F(Dispatcher, WrongKeyGetsNoReplyAndOneLineWithoutKeys) {
  std::string prefix(kTestKey.substr(0, kTestKey.size() - 1));
  std::string one_off(kTestKey);
  one_off[5] = 'X';
  // The keys tried: one character short, one character changed at index 5, empty, and one
  // character too many. All of them must be refused.
  for (const std::string& key : {prefix, one_off, std::string(), std::string(kTestKey) + "k"}) {
    PageRequest r = request("plugin:window|close", "https://www.pellmarrow.com/");
    r.key = key;
    Replies replies;
    // A log of its own each time, so that each key's line is written.
    KeyMismatchLog log;
    fixture.ctx.key_mismatches = &log;
    ::testing::internal::CaptureStderr();
    dispatch_bridge_request(fixture.ctx, fixture.webview, std::move(r), replies.responder());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(replies.now().empty()) << key;
    EXPECT_EQ(err, "page request ignored: its invoke key did not match\n") << key;
    // The logged line must not contain the first eight characters of the real key.
    EXPECT_EQ(err.find(kTestKey.substr(0, 8)), std::string::npos);
  }
  EXPECT_TRUE(fixture.window->calls().empty());
}

TEST(InvokeKey, ComparesWholeKeys) {
  // Keys compare by their whole length: a prefix, an extension, a changed last character, an empty
  // key, and the same text followed by a NUL byte (a string_view of length 4) all mismatch.
  EXPECT_TRUE(invoke_keys_match("abc", "abc"));
  EXPECT_FALSE(invoke_keys_match("abc", "ab"));
  EXPECT_FALSE(invoke_keys_match("abc", "abcd"));
  EXPECT_FALSE(invoke_keys_match("abc", "abd"));
  EXPECT_FALSE(invoke_keys_match("abc", ""));
  EXPECT_FALSE(invoke_keys_match("abc", std::string_view("abc\0", 4)));
}

// At most one line a second, whatever the rate of wrong keys; the ones in
// between are counted on the next line.
TEST(KeyMismatchLog, OneLineASecondWithTheCountBetween) {
  using std::chrono::milliseconds;
  const KeyMismatchLog::Clock::time_point start{};
  const std::string line = "page request ignored: its invoke key did not match";
  struct Step {
    int at_ms;
    std::optional<std::string> written;
  };
  // Traced through the steps: at 0 ms the line is written. The lines at 1 and 999 fall within a
  // second of it, so they are only counted. At 1000 ms the line is written with "2 more". The line
  // at 1500 is counted, and at 5000 it is written with "1 more". At 9000 nothing was counted in
  // between, so the plain line is written.
  const std::vector<Step> steps = {
      {0, line},
      {1, std::nullopt},
      {999, std::nullopt},
      {1000, line + " (2 more since the last such line)"},
      {1500, std::nullopt},
      {5000, line + " (1 more since the last such line)"},
      {9000, line},
  };
  KeyMismatchLog log;
  for (const auto& step : steps)
    EXPECT_EQ(log.on_mismatch(start + milliseconds(step.at_ms)), step.written) << step.at_ms;
}

TEST(SplitCommand, Pieces) {
  // The "plugin:" prefix marks a service command. The text up to the first pipe is the service and
  // the next piece is the command, so a third piece such as "extra" is dropped here.
  auto s = split_command("plugin:window|close|extra");
  EXPECT_TRUE(s.is_service);
  EXPECT_EQ(s.service, "window");
  EXPECT_EQ(s.command, "close");
  auto bare = split_command("plugin:window");
  EXPECT_TRUE(bare.is_service);
  EXPECT_EQ(bare.service, "window");
  EXPECT_EQ(bare.command, "");
  // The prefix is matched with its case, so "Plugin:" is not a service command.
  EXPECT_FALSE(split_command("Plugin:window|close").is_service);
  EXPECT_FALSE(split_command("hello").is_service);
}

}  // namespace
}  // namespace tamble
