/*
 * An invocation answers its page at most once: each resolve or reject wraps an outcome and passes
 * it to the responder.
 */
#include "src/model/service.h"

namespace tamble {

void Invocation::respond(Outcome outcome) {
  if (!responder) return;
  // The responder is cleared before it is called, so a nested or later answer finds none.
  auto r = std::move(responder);
  responder = nullptr;
  r(full_command, std::move(outcome), callback, error);
}

void Invocation::resolve_json(std::string json_text) { respond(Outcome::success_json(std::move(json_text))); }
void Invocation::resolve_bytes(Bytes bytes) { respond(Outcome::success_bytes(std::move(bytes))); }
void Invocation::reject(std::string_view message) { respond(Outcome::failure_text(message)); }

}  // namespace tamble
