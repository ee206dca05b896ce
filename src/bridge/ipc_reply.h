#pragma once
// Replies of the custom-scheme road: what the WebKit glue hands back to the
// page for one request to ipc://localhost/.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/model/page_request.h"

namespace tamble {

// The header list of a reply, read-only once made and shared by copies:
// the replies of one kind all carry the one list made for that kind, so the
// glue can hand WebKit the same header map for each of them. `set` gives
// this reply a list of its own.
class ReplyHeaders {
 public:
  ReplyHeaders();
  std::optional<std::string_view> get(std::string_view name) const { return list_->get(name); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return list_->entries(); }
  void set(std::string name, std::string value);
  // The list itself; replies that share it hold the same one.
  const std::shared_ptr<const Headers>& shared() const { return list_; }

 private:
  std::shared_ptr<const Headers> list_;
};

struct IpcHttpReply {
  uint16_t status = 200;
  std::string content_type;  // also present in `headers`, where the page reads it
  ReplyHeaders headers;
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
