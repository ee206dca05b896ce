/*
 * Tests the custom-scheme side of the bridge. parse_ipc_scheme_request turns a request's URI,
 * headers and body reader into a command, callback and error ids, key, Origin URL and a JSON or
 * byte body; its helpers command_from_uri and parse_decimal_u32 are tested alone.
 * handle_ipc_scheme_request drops keyless requests and answers the rest through a callback, and
 * reply_to_ipc_request maps outcomes to replies. Most tests start from valid_request, change one
 * thing and expect an exact message, so the order of checks is itself under test. The handler
 * tests run on a BridgeFixture whose context accepts kTestKey for a web view named main.
 */
#include "src/bridge/ipc_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "bridge_fakes.h"
#include "src/model/protocol.h"

namespace tamble {
namespace {

using testing_fakes::BridgeFixture;
using testing_fakes::kTestKey;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A request that passes every check; each test changes one part of it to reach a single refusal or
// path.
IpcHttpRequest valid_request() {
  IpcHttpRequest request;
  request.method = "POST";
  // The percent-encoded path decodes to the command plugin:window|close.
  request.uri = "ipc://localhost/plugin%3Awindow%7Cclose";
  request.headers = {{"Content-Type", "application/json"},
                     {"Tamble-Invoke-Key", std::string(kTestKey)},
                     {"Origin", "https://www.pellmarrow.com"},
                     {"Tamble-Callback", "1"},
                     {"Tamble-Error", "2"}};
  // body_of wraps fixed bytes in the reader form that request.body holds, a callable given a byte
  // limit.
  request.body = body_of(bytes_of(R"({"label":"main"})"));
  return request;
}

// Names are matched through a one-entry Headers, so the comparison follows Headers::get's own
// rules, and every entry with that name is dropped, not just the first.
void remove_header(IpcHttpRequest& r, std::string_view name) {
  Headers kept;
  for (const auto& [k, v] : r.headers.entries())
    if (!Headers{{k, v}}.get(name)) kept.append(k, v);
  r.headers = kept;
}

struct FailureCase {
  const char* name;
  std::function<void(IpcHttpRequest&)> change;
  const char* message;
};

TEST(IpcSchemeRequest, RefusalsNameTheirHeader) {
  // Each case breaks one header and expects an exact message. 'application/json; x' has a
  // parameter with no '=', 4294967296 is one past the largest 32-bit value, and '-7', '7 ', '' and
  // '+' are not unsigned decimals. The last two cases fix the order: the callback header is
  // checked before the error header, and all headers before the body is parsed.
  const std::vector<FailureCase> cases = {
      {"text/html", [](auto& r) { r.headers.set("Content-Type", "text/html"); },
       "content type text/html is not implemented"},
      {"content type without subtype", [](auto& r) { r.headers.set("Content-Type", "application/"); },
       "unknown content type"},
      {"content type with a bad parameter", [](auto& r) { r.headers.set("Content-Type", "application/json; x"); },
       "unknown content type"},
      {"missing Origin", [](auto& r) { remove_header(r, "Origin"); }, "missing Origin header"},
      {"Origin not text", [](auto& r) { r.headers.set("Origin", "https://\xC3\xA9.example"); },
       "Origin header value must be a string"},
      {"Origin null", [](auto& r) { r.headers.set("Origin", "null"); }, "Origin header is not a valid URL"},
      {"missing callback", [](auto& r) { remove_header(r, "Tamble-Callback"); }, "missing Tamble-Callback header"},
      {"callback not text", [](auto& r) { r.headers.set("Tamble-Callback", "1\x7f"); },
       "Tamble-Callback header value must be a string"},
      {"callback -7", [](auto& r) { r.headers.set("Tamble-Callback", "-7"); },
       "Tamble-Callback header value must be a numeric string"},
      {"callback '7 '", [](auto& r) { r.headers.set("Tamble-Callback", "7 "); },
       "Tamble-Callback header value must be a numeric string"},
      {"callback empty", [](auto& r) { r.headers.set("Tamble-Callback", ""); },
       "Tamble-Callback header value must be a numeric string"},
      {"callback '+'", [](auto& r) { r.headers.set("Tamble-Callback", "+"); },
       "Tamble-Callback header value must be a numeric string"},
      {"callback 4294967296", [](auto& r) { r.headers.set("Tamble-Callback", "4294967296"); },
       "Tamble-Callback header value must be a numeric string"},
      {"missing error", [](auto& r) { remove_header(r, "Tamble-Error"); }, "missing Tamble-Error header"},
      {"error not text", [](auto& r) { r.headers.set("Tamble-Error", "\t\n"); },
       "Tamble-Error header value must be a string"},
      {"error 0x10", [](auto& r) { r.headers.set("Tamble-Error", "0x10"); },
       "Tamble-Error header value must be a numeric string"},
      {"callback checked before error",
       [](auto& r) {
         remove_header(r, "Tamble-Callback");
         remove_header(r, "Tamble-Error");
       },
       "missing Tamble-Callback header"},
      {"headers checked before the body",
       [](auto& r) {
         r.headers.set("Tamble-Error", "x");
         r.body = body_of(bytes_of("["));
       },
       "Tamble-Error header value must be a numeric string"},
  };
  for (const auto& c : cases) {
    IpcHttpRequest request = valid_request();
    c.change(request);
    auto parsed = parse_ipc_scheme_request(request);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().message, c.message) << c.name;
  }
}

TEST(IpcSchemeRequest, BodyIsReadByContentType) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::optional<nlohmann::json> json;  // none: read as bytes
  };
  // Content-Type is compared without regard to case, and its parameters are ignored, including a
  // quoted one with ';' inside; an empty JSON body becomes an empty object. With no Content-Type,
  // or one that is not text, the body stays raw bytes even when it is invalid JSON.
  const std::vector<Case> cases = {
      {"capital letters", "APPLICATION/Json", R"({"a":1})", nlohmann::json{{"a", 1}}},
      {"parameters ignored", "application/json; charset=utf-8", "[1]", nlohmann::json::array({1})},
      {"quoted parameter", "application/json;charset=\"u;8\"", "2", nlohmann::json(2)},
      {"empty JSON body", "application/json", "", nlohmann::json::object()},
      {"no Content-Type", std::nullopt, "{not json", std::nullopt},
      {"Content-Type not text", "application/json\x80", "{not json", std::nullopt},
      {"octet-stream", "application/octet-stream", "\x01\x02", std::nullopt},
  };
  for (const auto& c : cases) {
    IpcHttpRequest request = valid_request();
    // Removed first so that the case with no Content-Type really sends none.
    remove_header(request, "Content-Type");
    if (c.content_type) request.headers.set("Content-Type", *c.content_type);
    request.body = body_of(bytes_of(c.body));
    auto parsed = parse_ipc_scheme_request(request);
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().message;
    if (c.json) {
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(parsed->body)) << c.name;
      EXPECT_EQ(std::get<nlohmann::json>(parsed->body), *c.json) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Bytes>(parsed->body)) << c.name;
      EXPECT_EQ(text_of(std::get<Bytes>(parsed->body)), c.body) << c.name;
    }
  }
}

TEST(IpcSchemeRequest, AcceptedRequestCarriesItsFields) {
  IpcHttpRequest request = valid_request();
  // The query is cut from the command, a leading '+' is accepted, the largest 32-bit value fits
  // the error id, and unknown headers are carried through.
  request.uri = "ipc://localhost/plugin%3Awindow%7Cclose?x=1";
  request.headers.set("Tamble-Callback", "+7");
  request.headers.set("Tamble-Error", "4294967295");
  request.headers.append("X-Extra", "kept");
  auto parsed = parse_ipc_scheme_request(request);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->command, "plugin:window|close");
  EXPECT_EQ(parsed->callback, 7u);
  EXPECT_EQ(parsed->error, 4294967295u);
  EXPECT_EQ(parsed->key, kTestKey);
  EXPECT_EQ(parsed->url.scheme, "https");
  EXPECT_EQ(parsed->url.host, "www.pellmarrow.com");
  EXPECT_EQ(parsed->headers.get("X-Extra"), "kept");
}

// Each request's Origin is its own, whatever the requests before it sent:
// the same text twice, another after it, one that is not a URL between,
// with the web view's cache of the last one parsed and without.
TEST(IpcSchemeRequest, EachRequestGetsItsOwnOrigin) {
  OriginCache cache;
  // Every sequence runs twice, with one OriginCache shared by all requests and with none, so
  // results must not depend on what the cache holds.
  for (OriginCache* origins : {&cache, static_cast<OriginCache*>(nullptr)}) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"https://www.pellmarrow.com", "www.pellmarrow.com"}, {"https://www.pellmarrow.com", "www.pellmarrow.com"},
        {"https://pellmarrow.com", "pellmarrow.com"},         {"null", nullptr},
        {"https://pellmarrow.com", "pellmarrow.com"},         {"https://www.pellmarrow.com:8443", "www.pellmarrow.com"},
        {"https://www.pellmarrow.com", "www.pellmarrow.com"},
    };
    // The 'null' Origin between two valid ones must fail by itself and leave the next request to
    // parse its own host; a port is set only for the origin that names 8443.
    for (const auto& [origin, host] : cases) {
      IpcHttpRequest request = valid_request();
      request.headers.set("Origin", origin);
      auto parsed = parse_ipc_scheme_request(request, origins);
      if (!host) {
        ASSERT_FALSE(parsed.ok()) << origin;
        EXPECT_EQ(parsed.error().message, "Origin header is not a valid URL");
        continue;
      }
      ASSERT_TRUE(parsed.ok()) << origin;
      EXPECT_EQ(parsed->url.host, host) << origin;
      EXPECT_EQ(parsed->url.port,
                std::string_view(origin).ends_with("8443") ? std::optional<uint16_t>(8443) : std::nullopt)
          << origin;
    }
  }
}

// A keyed body is read up to the bound and refused beyond it; the reader is
// told the bound, so that it stops there.
TEST(IpcSchemeRequest, BodiesUpToTheBound) {
  IpcHttpRequest request = valid_request();
  request.headers.set("Content-Type", "application/octet-stream");
  // A body of exactly kMaxRequestBytes is accepted and read in full.
  request.body = body_of(Bytes(kMaxRequestBytes, 'x'));
  auto at_bound = parse_ipc_scheme_request(request);
  ASSERT_TRUE(at_bound.ok()) << at_bound.error().message;
  EXPECT_EQ(std::get<Bytes>(at_bound->body).size(), kMaxRequestBytes);

  std::size_t asked = 0;
  // A reader that returns nullopt signals a body beyond the limit it was given; it records that
  // limit to show the parser passes kMaxRequestBytes.
  request.body = [&asked](std::size_t limit) -> std::optional<Bytes> {
    asked = limit;
    return std::nullopt;
  };
  auto beyond = parse_ipc_scheme_request(request);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message, "request body larger than 64 MiB");
  EXPECT_EQ(asked, kMaxRequestBytes);
}

TEST(IpcSchemeRequest, JsonErrorGivesReasonThenPosition) {
  struct Case {
    std::string body;
    std::string position;
  };
  for (const auto& c :
       std::vector<Case>{{"[", " at line 1 column 1"}, {"{\n  \"a\": tru\n}", " at line 2 column 11"}}) {
    IpcHttpRequest request = valid_request();
    request.body = body_of(bytes_of(c.body));
    auto parsed = parse_ipc_scheme_request(request);
    ASSERT_FALSE(parsed.ok());
    const std::string& message = parsed.error().message;
    EXPECT_TRUE(message.ends_with(c.position)) << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    EXPECT_GT(message.size(), c.position.size() + 5) << message;
  }
}

TEST(IpcSchemeRequest, CommandFromUri) {
  struct Case {
    const char* uri;
    const char* command;
  };
  // The path after the host, up to '?' or '#', is percent-decoded. Without a path, or when the
  // first '/' lies in a query or fragment, the command is empty. Malformed escapes such as '100%'
  // and '%zz%4' stay literal. Decoded bytes that are not valid UTF-8 become the three-byte
  // replacement sequence: one for the truncated %E2%82, one per byte for %ED%A0%80 and %C0%AF,
  // while a valid four-byte sequence passes unchanged.
  const std::vector<Case> cases = {
      {"ipc://localhost/plugin%3Awindow%7Cclose?x=1", "plugin:window|close"},
      {"ipc://localhost/plugin:window|close#frag", "plugin:window|close"},
      {"ipc://localhost/hello", "hello"},
      {"ipc://localhost", ""},
      {"ipc://localhost/", ""},
      {"ipc://localhost?q/x", ""},
      {"ipc://localhost#f/x", ""},
      {"ipc://localhost/a%2Fb%20c", "a/b c"},
      {"ipc://localhost/100%", "100%"},
      {"ipc://localhost/%zz%4", "%zz%4"},
      {"ipc://localhost/%C3%A9", "\xC3\xA9"},
      {"ipc://localhost/a%FFb",
       "a\xEF\xBF\xBD"
       "b"},
      {"ipc://localhost/%E2%82", "\xEF\xBF\xBD"},
      {"ipc://localhost/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ipc://localhost/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"ipc://localhost/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_from_uri(c.uri), c.command) << c.uri;
}

TEST(IpcSchemeRequest, DecimalIds) {
  // One leading '+' and any number of leading zeros are allowed, even past ten digits; any other
  // sign, spaces, exponents, decimal points and values above 4294967295 give nullopt.
  EXPECT_EQ(parse_decimal_u32("0"), 0u);
  EXPECT_EQ(parse_decimal_u32("+7"), 7u);
  EXPECT_EQ(parse_decimal_u32("007"), 7u);
  EXPECT_EQ(parse_decimal_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_decimal_u32("000000000004294967295"), 4294967295u);
  for (const char* bad : {"", "+", "++7", "-0", " 7", "7 ", "4294967296", "99999999999999999999", "1e3", "7.0"})
    EXPECT_EQ(parse_decimal_u32(bad), std::nullopt) << bad;
}

// The scheme handler itself: every reply carries the CORS headers.
struct SchemeHandler : ::testing::Test {
  // Keeps the reply passed to the callback and expects one to have arrived before the handler
  // returns; otherwise it returns an empty reply so that the test can go on to report.
  IpcHttpReply run(IpcHttpRequest request, std::string_view webview = "main") const {
    std::optional<IpcHttpReply> reply;
    handle_ipc_scheme_request(fixture.ctx, webview, std::move(request), [&](IpcHttpReply r) { reply = std::move(r); });
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(IpcHttpReply{});
  }
  BridgeFixture fixture;
};

void expect_cors(const IpcHttpReply& reply) {
  EXPECT_EQ(reply.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.headers.get("Access-Control-Expose-Headers"), "tamble-outcome");
}

TEST_F(SchemeHandler, PreflightAnswersEvenWithoutWebview) {
  IpcHttpRequest request;
  request.method = "OPTIONS";
  // OPTIONS is answered before the web view is looked up, so the unknown name 'nope' still gets
  // 200 with an empty body.
  IpcHttpReply reply = run(request, "nope");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(reply.headers.get("Access-Control-Allow-Headers"), "*");
  expect_cors(reply);
}

TEST_F(SchemeHandler, OtherMethodsGet405) {
  // The method check is case-sensitive, so 'post' gets 405 like GET and PUT. The refusal's type is
  // set both as content_type and as a Content-Type header.
  for (const char* method : {"GET", "PUT", "post"}) {
    IpcHttpRequest request = valid_request();
    request.method = method;
    IpcHttpReply reply = run(request);
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.content_type, "text/plain");
    EXPECT_EQ(reply.headers.get("Content-Type"), "text/plain");
    EXPECT_EQ(text_of(reply.body), "only POST and OPTIONS are allowed");
    expect_cors(reply);
  }
}

// Any frame can reach the scheme. Without the right key a request is
// dropped before its body is read, whatever else is wrong with it, and no
// check answers it: one line on standard error for all of them.
TEST_F(SchemeHandler, RequestsWithoutTheKeyAreDroppedAloneAndUnread) {
  // Every case lacks the right key: wrong, missing, not text, a prefix, or the key with one more
  // character, so the comparison covers the full length exactly. Later cases add a second fault
  // (unknown web view, bad content type, missing callback, null Origin) to show that the key check
  // comes first.
  const std::vector<std::pair<const char*, std::function<void(IpcHttpRequest&)>>> cases = {
      {"wrong key", [](auto& r) { r.headers.set("Tamble-Invoke-Key", "x"); }},
      {"missing key", [](auto& r) { remove_header(r, "Tamble-Invoke-Key"); }},
      {"key not text", [](auto& r) { r.headers.set("Tamble-Invoke-Key", "0123456789abcdefghi\x01"); }},
      {"a prefix of the key", [](auto& r) { r.headers.set("Tamble-Invoke-Key", std::string(kTestKey.substr(0, 19))); }},
      {"the key and more", [](auto& r) { r.headers.set("Tamble-Invoke-Key", std::string(kTestKey) + "x"); }},
      {"no such web view", [](auto& r) { remove_header(r, "Tamble-Invoke-Key"); }},
      {"bad content type",
       [](auto& r) {
         remove_header(r, "Tamble-Invoke-Key");
         r.headers.set("Content-Type", "text/evil");
       }},
      {"unparsable content type",
       [](auto& r) {
         remove_header(r, "Tamble-Invoke-Key");
         r.headers.set("Content-Type", "json");
       }},
      {"missing callback",
       [](auto& r) {
         r.headers.set("Tamble-Invoke-Key", "x");
         remove_header(r, "Tamble-Callback");
       }},
      {"Origin null",
       [](auto& r) {
         r.headers.set("Tamble-Invoke-Key", "x");
         r.headers.set("Origin", "null");
       }},
  };
  std::size_t bodies_read = 0;
  ::testing::internal::CaptureStderr();
  for (const auto& [name, change] : cases) {
    IpcHttpRequest request = valid_request();
    change(request);
    // The reader counts its calls; a dropped request must never invoke it.
    request.body = [&bodies_read](std::size_t) -> std::optional<Bytes> {
      ++bodies_read;
      return bytes_of("[");
    };
    bool answered = false;
    // Only the 'no such web view' case targets 'other'; the rest go to main.
    handle_ipc_scheme_request(fixture.ctx, std::string_view(name) == "no such web view" ? "other" : "main",
                              std::move(request), [&](const IpcHttpReply&) { answered = true; });
    EXPECT_FALSE(answered) << name;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "page request ignored: its invoke key did not match\n");
  EXPECT_EQ(bodies_read, 0u);
  // No window command ran for any dropped request.
  EXPECT_TRUE(fixture.window->calls().empty());
}

TEST_F(SchemeHandler, FailuresAre500TextPlain) {
  // With the right key but an unknown web view, the handler answers 500 instead of dropping the
  // request.
  IpcHttpReply no_webview = run(valid_request(), "other");
  EXPECT_EQ(no_webview.status, 500);
  EXPECT_EQ(text_of(no_webview.body), "failed to acquire webview reference");
  expect_cors(no_webview);

  IpcHttpRequest bad = valid_request();
  bad.headers.set("Origin", "null");
  IpcHttpReply reply = run(bad);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.headers.get("Content-Type"), "text/plain");
  // Transport failures carry no tamble-outcome header, unlike command outcomes.
  EXPECT_EQ(reply.headers.get("tamble-outcome"), std::nullopt);
  EXPECT_EQ(text_of(reply.body), "Origin header is not a valid URL");
  expect_cors(reply);

  IpcHttpRequest large = valid_request();
  // A reader that always returns nullopt puts the body over the bound.
  large.body = [](std::size_t) -> std::optional<Bytes> { return std::nullopt; };
  IpcHttpReply too_large = run(large);
  EXPECT_EQ(too_large.status, 500);
  EXPECT_EQ(text_of(too_large.body), "request body larger than 64 MiB");
  expect_cors(too_large);
}

TEST_F(SchemeHandler, RefusalIsAnErrorOutcome) {
  IpcHttpRequest request = valid_request();
  // The encoded '|extra' makes the command plugin:window|close|extra, which the ACL refuses. An
  // ACL refusal is a command outcome, so it comes back as 200 with tamble-outcome error and a JSON
  // string body, not as a 500.
  request.uri = "ipc://localhost/plugin%3Awindow%7Cclose%7Cextra";
  IpcHttpReply reply = run(request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.get("tamble-outcome"), "error");
  EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(text_of(reply.body), R"("Command plugin:window|close|extra not allowed by ACL")");
  expect_cors(reply);
}

TEST(IpcReply, OutcomeTable) {
  // A JSON success is sent as its own text with outcome ok, a byte success as octet-stream, and a
  // failure text quoted as a JSON string with outcome error; all three are status 200 with the
  // CORS headers.
  IpcHttpReply json = reply_to_ipc_request(Outcome::success_json("true"));
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(json.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(json.headers.get("tamble-outcome"), "ok");
  EXPECT_EQ(text_of(json.body), "true");
  expect_cors(json);

  IpcHttpReply bytes = reply_to_ipc_request(Outcome::success_bytes({0, 255}));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.headers.get("tamble-outcome"), "ok");
  EXPECT_EQ(bytes.body, (Bytes{0, 255}));
  expect_cors(bytes);

  IpcHttpReply error = reply_to_ipc_request(Outcome::failure_text("window not found"));
  EXPECT_EQ(error.status, 200);
  EXPECT_EQ(error.content_type, "application/json");
  EXPECT_EQ(error.headers.get("tamble-outcome"), "error");
  EXPECT_EQ(text_of(error.body), R"("window not found")");
  expect_cors(error);
}

// The replies of one kind carry one header list; a change to one reply's
// headers stays with that reply.
TEST(IpcReply, ChangingOneReplysHeadersLeavesTheOthersOfItsKind) {
  IpcHttpReply first = reply_to_ipc_request(Outcome::success_json("1"));
  IpcHttpReply second = reply_to_ipc_request(Outcome::success_json("2"));
  // Two replies of one kind start with the same shared header list; setting a header on one leaves
  // the other, and later replies of that kind, still at 'ok'.
  EXPECT_EQ(first.headers.shared(), second.headers.shared());
  first.headers.set("tamble-outcome", "changed");
  EXPECT_EQ(first.headers.get("tamble-outcome"), "changed");
  EXPECT_EQ(second.headers.get("tamble-outcome"), "ok");
  EXPECT_EQ(reply_to_ipc_request(Outcome::success_json("3")).headers.get("tamble-outcome"), "ok");
  expect_cors(first);
}

}  // namespace
}  // namespace tamble
