/*
 * Builds the refusal a command gives for bad arguments and looks up a named argument in a
 * command's body. A command fetches a value with command_argument; when that value has the wrong
 * type, it can put json_type_name's words into the reason it passes to invalid_args.
 */
#include "src/model/command_args.h"

namespace tamble {

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return make_error(
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason),
      "InvalidArgs");
}

Result<const nlohmann::json*> command_argument(std::string_view command, const Body& body, std::string_view key) {
  // One shared static null keeps the returned pointer valid after return, for an absent key or a
  // non-object body alike; callers cannot tell either apart from a member whose value is null.
  static const nlohmann::json kNull;
  if (std::holds_alternative<Bytes>(body))
    return invalid_args(key, command,
                        "command " + std::string(command) + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  const auto& json = std::get<nlohmann::json>(body);
  if (!json.is_object()) return &kNull;
  auto it = json.find(key);
  if (it == json.end()) return &kNull;
  return &*it;
}

std::string_view json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "another value";
  }
}

}  // namespace tamble
