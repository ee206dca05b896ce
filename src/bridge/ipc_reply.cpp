/*
 * Builds the replies the custom-scheme handler hands back, each kind taking its header list from a
 * ReplyHeaders made once, at that kind's first reply. headers_of_kind or a lambda makes each list
 * from the content type, the outcome header and the CORS pair. Copies of a ReplyHeaders share one
 * read-only Headers through a shared_ptr, and set copies the list before changing it, so a change
 * to one reply never reaches the shared list. The content_type field is filled apart from the
 * headers, and each function keeps the two in agreement.
 */
#include "src/bridge/ipc_reply.h"

#include "src/model/protocol.h"

namespace tamble {

namespace {

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

IpcHttpReply make_reply(uint16_t status, std::string content_type, Bytes body) {
  IpcHttpReply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  // An empty content type adds no Content-Type header; the preflight reply relies on this to carry
  // none.
  if (!reply.content_type.empty()) reply.headers.set("Content-Type", reply.content_type);
  reply.body = std::move(body);
  return reply;
}

// The headers of a reply with this content type and, unless empty, this
// outcome; made once for each kind.
ReplyHeaders headers_of_kind(std::string_view content_type, std::string_view outcome) {
  // The status and the empty body of this reply are thrown away; only its headers are kept.
  IpcHttpReply reply = make_reply(200, std::string(content_type), {});
  if (!outcome.empty()) reply.headers.set(std::string(protocol::kOutcomeHeader), std::string(outcome));
  return add_cors_headers(std::move(reply)).headers;
}

const std::shared_ptr<const Headers>& empty_headers() {
  // Made with new and never deleted, so the empty list stays valid even while other static objects
  // are being destroyed at exit.
  static const auto* empty = new std::shared_ptr<const Headers>(std::make_shared<const Headers>());
  return *empty;
}

}  // namespace

// Every default-made ReplyHeaders shares the one empty list, so an empty reply allocates no header
// list of its own.
ReplyHeaders::ReplyHeaders() : list_(empty_headers()) {}

void ReplyHeaders::set(std::string name, std::string value) {
  // Copies the whole list even when this reply is its only holder; replies still sharing the old
  // list keep it unchanged.
  auto own = std::make_shared<Headers>(*list_);
  own->set(std::move(name), std::move(value));
  list_ = std::move(own);
}

IpcHttpReply add_cors_headers(IpcHttpReply reply) {
  reply.headers.set("Access-Control-Allow-Origin", "*");
  reply.headers.set("Access-Control-Expose-Headers", std::string(protocol::kOutcomeHeader));
  return reply;
}

IpcHttpReply reply_to_ipc_request(const Outcome& outcome) {
  // The three kinds' headers, CORS headers included, made at the first
  // reply of each.
  static const ReplyHeaders json_ok = headers_of_kind("application/json", "ok");
  static const ReplyHeaders bytes_ok = headers_of_kind("application/octet-stream", "ok");
  static const ReplyHeaders json_error = headers_of_kind("application/json", "error");
  IpcHttpReply reply;
  switch (outcome.kind) {
    case Outcome::Kind::kJson:
      reply.content_type = "application/json";
      // Assigning copies the shared pointer, not the entries, so each JSON reply holds the very
      // list made at the first one.
      reply.headers = json_ok;
      reply.body = to_bytes(outcome.json);
      break;
    case Outcome::Kind::kBytes:
      reply.content_type = "application/octet-stream";
      reply.headers = bytes_ok;
      reply.body = outcome.bytes;
      break;
    case Outcome::Kind::kError:
      reply.content_type = "application/json";
      reply.headers = json_error;
      // The error is serialised with dump() on every reply; only the headers are made once.
      reply.body = to_bytes(outcome.error.dump());
      break;
  }
  return reply;
}

IpcHttpReply failure_reply(std::string_view message) {
  // An empty outcome adds no outcome header, so this list holds only Content-Type and the CORS
  // pair.
  static const ReplyHeaders text_plain = headers_of_kind("text/plain", "");
  IpcHttpReply reply;
  reply.status = 500;
  reply.content_type = "text/plain";
  reply.headers = text_plain;
  reply.body = to_bytes(message);
  return reply;
}

IpcHttpReply preflight_reply() {
  static const ReplyHeaders preflight = [] {
    // An empty type gives the preflight no Content-Type; its only extra header is Allow-Headers.
    IpcHttpReply reply = make_reply(200, "", {});
    reply.headers.set("Access-Control-Allow-Headers", "*");
    return add_cors_headers(std::move(reply)).headers;
  }();
  IpcHttpReply reply;
  reply.headers = preflight;
  return reply;
}

IpcHttpReply method_not_allowed_reply() {
  // The status lives outside the headers, so the 405 reuses the shared text/plain list of
  // failure_reply unchanged.
  IpcHttpReply reply = failure_reply("only POST and OPTIONS are allowed");
  reply.status = 405;
  return reply;
}

}  // namespace tamble
