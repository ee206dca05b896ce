#pragma once
// Replies of the custom-scheme road: what the WebKit glue hands back to the
// page for one request to ipc://localhost/.

#include <cstdint>
#include <string>
#include <string_view>

#include "src/model/page_request.h"

namespace tamble {

struct IpcHttpReply {
  uint16_t status = 200;
  std::string content_type;  // also present in `headers`, where the page reads it
  Headers headers;
  Bytes body;
};

// Adds Access-Control-Allow-Origin "*" and Access-Control-Expose-Headers
// naming the outcome header. Every reply of the road passes through here;
// without it the page cannot read the reply at all.
IpcHttpReply add_cors_headers(IpcHttpReply reply);

// The reply for a command's outcome: status 200, the outcome header "ok" or
// "error", JSON or bytes by the outcome. CORS headers included.
IpcHttpReply reply_to_ipc_request(const Outcome& outcome);

// A refusal of the road itself: status 500, text/plain, the message as body.
// CORS headers included.
IpcHttpReply failure_reply(std::string_view message);

// The CORS preflight answer: 200, empty body, Access-Control-Allow-Headers
// "*". CORS headers included.
IpcHttpReply preflight_reply();

// 405 for every method but POST and OPTIONS. CORS headers included.
IpcHttpReply method_not_allowed_reply();

}  // namespace tamble
