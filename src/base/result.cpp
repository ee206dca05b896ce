/*
 * Builds Error values and renders them for fatal reports.
 */
#include "src/base/result.h"

#include <nlohmann/json.hpp>

namespace tamble {

std::string Error::debug() const {
  if (!debug_override.empty()) return debug_override;
  // JSON quoting escapes the message, so kind Io with message a"b renders as Io("a\"b").
  return kind + "(" + nlohmann::json(message).dump() + ")";
}

Error make_error(std::string message, std::string kind) {
  Error e;
  e.kind = std::move(kind);
  e.message = std::move(message);
  return e;
}

}  // namespace tamble
