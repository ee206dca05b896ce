#include "src/bridge/ipc_reply.h"

#include "src/model/protocol.h"

namespace tamble {

namespace {

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

IpcHttpReply make_reply(uint16_t status, std::string content_type, Bytes body) {
  IpcHttpReply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  if (!reply.content_type.empty()) reply.headers.set("Content-Type", reply.content_type);
  reply.body = std::move(body);
  return reply;
}

}  // namespace

IpcHttpReply add_cors_headers(IpcHttpReply reply) {
  reply.headers.set("Access-Control-Allow-Origin", "*");
  reply.headers.set("Access-Control-Expose-Headers", std::string(protocol::kOutcomeHeader));
  return reply;
}

IpcHttpReply reply_to_ipc_request(const Outcome& outcome) {
  IpcHttpReply reply;
  switch (outcome.kind) {
    case Outcome::Kind::kJson:
      reply = make_reply(200, "application/json", to_bytes(outcome.json));
      reply.headers.set(std::string(protocol::kOutcomeHeader), "ok");
      break;
    case Outcome::Kind::kBytes:
      reply = make_reply(200, "application/octet-stream", outcome.bytes);
      reply.headers.set(std::string(protocol::kOutcomeHeader), "ok");
      break;
    case Outcome::Kind::kError:
      reply = make_reply(200, "application/json", to_bytes(outcome.error.dump()));
      reply.headers.set(std::string(protocol::kOutcomeHeader), "error");
      break;
  }
  return add_cors_headers(std::move(reply));
}

IpcHttpReply failure_reply(std::string_view message) {
  return add_cors_headers(make_reply(500, "text/plain", to_bytes(message)));
}

IpcHttpReply preflight_reply() {
  IpcHttpReply reply = make_reply(200, "", {});
  reply.headers.set("Access-Control-Allow-Headers", "*");
  return add_cors_headers(std::move(reply));
}

IpcHttpReply method_not_allowed_reply() {
  return add_cors_headers(make_reply(405, "text/plain", to_bytes("only POST and OPTIONS are allowed")));
}

}  // namespace tamble
