#pragma once
// The named arguments of a command's body, and the refusal a command gives
// for one it cannot take.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/base/result.h"
#include "src/model/page_request.h"

namespace tamble {

// "invalid args `KEY` for command `COMMAND`: REASON", of kind "InvalidArgs".
Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The member `key` of a JSON object body: null when absent, or when the body
// is JSON but not an object. A bytes body carries no named values and is
// refused.
Result<const nlohmann::json*> command_argument(std::string_view command, const Body& body, std::string_view key);

// "a boolean", "a string", "a number", "an array", "an object" or "another
// value": what a refusal says it found.
std::string_view json_type_name(const nlohmann::json& value);

}  // namespace tamble
