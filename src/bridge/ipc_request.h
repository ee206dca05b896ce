#pragma once
// The custom-scheme road: a page's POST to ipc://localhost/<command>, read
// into a page request and handed to the dispatcher. The parsing works on
// plain bytes and headers so that tests and fuzzers reach it without WebKit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/base/result.h"
#include "src/bridge/dispatcher.h"
#include "src/bridge/ipc_reply.h"
#include "src/bridge/page_request.h"

namespace tamble {

struct IpcHttpRequest {
  std::string method;
  std::string uri;
  Headers headers;
  Bytes body;
};

// The command a request's URI names: the path without its query, its first
// character dropped, percent-decoded, invalid UTF-8 replaced by U+FFFD.
std::string command_from_uri(std::string_view uri);

// Bytes that are not well-formed UTF-8 become U+FFFD, one for each maximal
// ill-formed subpart.
std::string decode_utf8_lossy(std::string_view bytes);

// True when every byte is a visible ASCII character, a space or a tab.
bool is_header_text(std::string_view value);

// The type and subtype of a media type ("type/subtype", optional
// parameters), lower-cased; parameters are checked and then ignored. None
// when the value is not a media type.
std::optional<std::string> parse_media_type(std::string_view value);

// The content type the body is read by: application/octet-stream when the
// header is absent or not text; an error "unknown content type" when it does
// not parse.
Result<std::string> content_type_of(const Headers& headers);

// A decimal unsigned 32-bit number: optional "+", digits only, at most
// 4294967295.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);

// Arrays and objects in the JSON that a page sends nest at most this deep.
// The JSON library copies, writes and compares a value by recursing once per
// level, so a page that could send deeper text could run a thread out of
// stack; refusing it while it is parsed also caps the memory it costs.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses JSON text nested at most `max_depth` levels deep; the error message
// is the parser's reason followed by the line and column at which it
// stopped. Deeper text is refused at the bracket that opens the first level
// too many, with the reason "nesting deeper than N levels".
Result<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Reads a POST into a page request: command, content type, key, Origin,
// callback and error headers, then the body. The error's message is the
// text of the failure reply.
Result<PageRequest> parse_ipc_scheme_request(IpcHttpRequest request);

// WebKit's handler of the "ipc" scheme, called on the main thread. `finish`
// is called once, or never when the dispatcher drops the request; it may be
// called from a worker thread, so the glue that owns the WebKit request must
// hand the reply to the main thread.
void handle_ipc_scheme_request(const DispatchContext& ctx, std::string_view webview_label, IpcHttpRequest request,
                               std::function<void(IpcHttpReply)> finish);

}  // namespace tamble
