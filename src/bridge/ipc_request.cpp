/*
 * Turns a WebKit request on the ipc scheme into a PageRequest and sends its outcome back through
 * `finish`. handle_ipc_scheme_request checks, in order, the method, the invoke key, the webview
 * and then the parse, and the first failing step decides the reply. parse_ipc_scheme_request reads
 * the command from the URI, then the content type, key, Origin, callback and error ids, and reads
 * the body last, so a request that fails an earlier check never has its body read. The
 * dispatcher's completion turns the outcome into a reply with reply_to_ipc_request.
 */
#include "src/bridge/ipc_request.h"

#include "src/base/text.h"
#include "src/model/protocol.h"

namespace tamble {

namespace {

// The text up to the first '?' or '#' (and also '/' when `slash` is set).
// find_first_of would look each character up in the set with a call.
std::size_t end_of_part(std::string_view text, bool slash) {
  // Returns npos when none of the stop characters occurs.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?' || c == '#' || (slash && c == '/')) return i;
  }
  return std::string_view::npos;
}

std::string_view path_of_uri(std::string_view uri) {
  std::string_view rest = uri;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    auto end_of_authority = end_of_part(rest, true);
    rest = end_of_authority == std::string_view::npos ? std::string_view() : rest.substr(end_of_authority);
  }
  return rest.substr(0, end_of_part(rest, false));
}

constexpr std::string_view kJsonType = "application/json";

// An empty `what` means the header is absent: "missing X header"; otherwise "X header value must
// be WHAT".
std::string header_message(std::string_view header, std::string_view what) {
  std::string out;
  if (what.empty()) {
    out = "missing ";
    out += header;
    out += " header";
  } else {
    out = header;
    out += " header value must be ";
    out += what;
  }
  return out;
}

// Reads one of the text headers: absent and not-text give their messages.
Result<std::string_view> text_header(const Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return make_error(header_message(name, ""), "Ipc");
  if (!is_header_text(*value)) return make_error(header_message(name, "a string"), "Ipc");
  return *value;
}

// Example: "+42" gives 42, while "4294967296" or "4x" gives "X header value must be a numeric
// string".
Result<uint32_t> id_header(const Headers& headers, std::string_view name) {
  auto text = text_header(headers, name);
  if (!text) return text.error();
  auto id = parse_decimal_u32(*text);
  if (!id) return make_error(header_message(name, "a numeric string"), "Ipc");
  return *id;
}

}  // namespace

std::string command_from_uri(std::string_view uri) {
  std::string_view path = path_of_uri(uri);
  // An empty path counts as "/", so its command is the empty string. For any path the first
  // character is dropped without checking that it is a slash.
  if (path.empty()) path = "/";
  // A command name is nearly always well-formed: it is then kept as decoded.
  std::string decoded = percent_decode(path.substr(1));
  // A valid name is returned as it was decoded; only an invalid one is copied again by utf8_lossy.
  if (is_valid_utf8(decoded)) return decoded;
  return utf8_lossy(decoded);
}

BodyReader body_of(Bytes bytes) {
  // The lambda is not mutable, so `bytes` is const and each call returns a copy. A body over the
  // limit yields none and is never cut short.
  return [bytes = std::move(bytes)](std::size_t limit) -> std::optional<Bytes> {
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
  };
}

Result<PageRequest> parse_ipc_scheme_request(IpcHttpRequest request, OriginCache* origins) {
  PageRequest page;
  page.command = command_from_uri(request.uri);

  // The bridge's own requests name their type exactly as it parses; any
  // other value is parsed.
  std::string_view content_type = kJsonType;
  std::string parsed_type;
  // An absent header compares unequal and goes to content_type_of, which reads it as octet-stream.
  // "application/json; charset=utf-8" is parsed and comes out as "application/json".
  if (request.headers.get("Content-Type") != kJsonType) {
    auto type = content_type_of(request.headers);
    if (!type) return type.error();
    parsed_type = std::move(*type);
    content_type = parsed_type;
  }

  // An absent key becomes the empty string; no check is made here.
  page.key = std::string(request.headers.get(protocol::kInvokeKeyHeader).value_or(""));

  auto origin = request.headers.get("Origin");
  if (!origin) return make_error("missing Origin header", "Ipc");
  if (!is_header_text(*origin)) return make_error("Origin header value must be a string", "Ipc");
  // The cache is used only when the Origin text matches exactly. It is rewritten only after a
  // successful parse, so an invalid Origin leaves the previous entry in place.
  if (origins && origins->url && origins->text == *origin) {
    page.url = *origins->url;
  } else {
    auto url = Url::parse(*origin);
    if (!url) return make_error("Origin header is not a valid URL", "Ipc");
    if (origins) {
      origins->text.assign(*origin);
      origins->url = *url;
    }
    page.url = std::move(*url);
  }

  // The callback id is read before the error id, so when both are bad the callback's message is
  // the one reported.
  auto callback = id_header(request.headers, protocol::kCallbackHeader);
  if (!callback) return callback.error();
  page.callback = *callback;
  auto error = id_header(request.headers, protocol::kErrorHeader);
  if (!error) return error.error();
  page.error = *error;

  // The type is checked before the body is read, so an unsupported type costs no body read.
  const bool bytes = content_type == "application/octet-stream";
  if (!bytes && content_type != kJsonType)
    return make_error("content type " + std::string(content_type) + " is not implemented", "Ipc");
  // An unset reader counts as an empty body; for JSON that becomes {} below.
  std::optional<Bytes> body = request.body ? request.body(kMaxRequestBytes) : Bytes();
  if (!body) return make_error("request body larger than " + std::string(kMaxRequestText), "Ipc");
  if (bytes) {
    page.body = std::move(*body);
  } else if (body->empty()) {
    page.body = nlohmann::json::object();
  } else {
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto json = parse_json_text(text);
    if (!json) return json.error();
    page.body = std::move(*json);
  }

  // The headers move only now because `origin` and `content_type` may view into them until this
  // point.
  page.headers = std::move(request.headers);
  return page;
}

void handle_ipc_scheme_request(const DispatchContext& ctx, std::string_view webview_label, IpcHttpRequest request,
                               std::function<void(IpcHttpReply)> finish) {
  // A CORS preflight carries no custom headers, so it is answered before the key is looked for.
  if (request.method == "OPTIONS") {
    finish(preflight_reply());
    return;
  }
  if (request.method != "POST") {
    finish(method_not_allowed_reply());
    return;
  }
  // Any frame of the page can reach the scheme, keyless ones too: such a
  // request is let go before its body is read and before any other check
  // could tell it something.
  auto key = request.headers.get(protocol::kInvokeKeyHeader);
  // A dropped request never calls `finish`; only the mismatch report records it.
  if (!key || !invoke_keys_match(ctx.invoke_key, *key)) {
    ctx.key_mismatches->report();
    return;
  }
  // The webview is looked up by label for each request; a missing one gets a 500 before any
  // parsing.
  WebviewPtr webview = ctx.shell->webview_by_label(webview_label);
  if (!webview) {
    finish(failure_reply("failed to acquire webview reference"));
    return;
  }
  // Passing the webview's cache lets requests from the same page reuse the parsed Origin.
  auto page = parse_ipc_scheme_request(std::move(request), webview->origin_cache());
  if (!page) {
    finish(failure_reply(page.error().message));
    return;
  }
  dispatch_bridge_request(ctx, webview, std::move(*page),
                          [finish = std::move(finish)](std::string_view, const Outcome& outcome, uint32_t, uint32_t) {
                            finish(reply_to_ipc_request(outcome));
                          });
}

}  // namespace tamble
