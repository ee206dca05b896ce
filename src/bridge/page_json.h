#pragma once
// The JSON that a page sends over either bridge road, read with a bound on
// its nesting and with the parser's reason and position in every refusal.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/base/result.h"

namespace tamble {

// Arrays and objects in the JSON that a page sends nest at most this deep.
// The JSON library copies, writes and compares a value by recursing once per
// level, so a page that could send deeper text could run a thread out of
// stack; refusing it while it is parsed also caps the memory it costs.
inline constexpr std::size_t kMaxJsonDepth = 128;

// A body on the custom-scheme road, and a posted message, hold at most this
// many bytes: a larger one is refused before it is read in full or parsed.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;
inline constexpr std::string_view kMaxRequestText = "64 MiB";

// Parses JSON text nested at most `max_depth` levels deep; the error message
// is the parser's reason followed by the line and column at which it
// stopped. Deeper text is refused at the bracket that opens the first level
// too many, with the reason "nesting deeper than N levels".
Result<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace tamble
