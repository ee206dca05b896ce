#pragma once
// The custom-scheme road: a page's POST to ipc://localhost/<command>, read
// into a page request and handed to the dispatcher. The parsing works on
// plain bytes and headers so that tests and fuzzers reach it without WebKit.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/base/result.h"
#include "src/bridge/dispatcher.h"
#include "src/bridge/ipc_reply.h"
#include "src/bridge/page_headers.h"
#include "src/bridge/page_json.h"
#include "src/model/page_request.h"
#include "src/model/protocol.h"

namespace tamble {

// The request headers the bridge reads: the content type, the key, Origin,
// the callback and error ids, and the channel id that the channel-fetch
// command reads. The glue hands these over and no others.
inline constexpr std::array<const char*, 6> kIpcRequestHeaders = {"Content-Type",
                                                                  protocol::kInvokeKeyHeader.data(),
                                                                  "Origin",
                                                                  protocol::kCallbackHeader.data(),
                                                                  protocol::kErrorHeader.data(),
                                                                  protocol::kChannelIdHeader.data()};

// Reads a request's body when it is asked for: all of it, or none once it
// holds more than `limit` bytes, where reading stops. Unset: no body.
using BodyReader = std::function<std::optional<Bytes>(std::size_t limit)>;

// A reader over bytes already in memory (tests, fuzzers, benchmarks).
BodyReader body_of(Bytes bytes);

struct IpcHttpRequest {
  std::string method;
  std::string uri;
  Headers headers;
  BodyReader body;
};

// The command a request's URI names: the path without its query, its first
// character dropped, percent-decoded, invalid UTF-8 replaced by U+FFFD.
std::string command_from_uri(std::string_view uri);

// Reads a POST into a page request: command, content type, key, Origin,
// callback and error headers, then the body, at most kMaxRequestBytes of it.
// The error's message is the text of the failure reply. The key is taken as
// it is: the handler has compared it before. `origins`, when given, keeps
// the last Origin parsed, so that a page's requests parse it once.
Result<PageRequest> parse_ipc_scheme_request(IpcHttpRequest request, OriginCache* origins = nullptr);

// WebKit's handler of the "ipc" scheme, called on the main thread. After the
// method, the key is compared before anything else is read: a request
// without the right key is dropped, whatever else it holds. `finish` is
// called once, or never for a dropped request; it may be called from a
// worker thread, so the glue that owns the WebKit request must hand the
// reply to the main thread.
void handle_ipc_scheme_request(const DispatchContext& ctx, std::string_view webview_label, IpcHttpRequest request,
                               std::function<void(IpcHttpReply)> finish);

}  // namespace tamble
