#pragma once
// The rules by which the bridge reads a page's request headers: text values,
// media types and decimal numbers. Both roads and the channel service use
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/result.h"
#include "src/model/page_request.h"

namespace tamble {

// True when every byte is a visible ASCII character, a space or a tab.
bool is_header_text(std::string_view value);

// The type and subtype of a media type ("type/subtype", optional
// parameters), lower-cased; parameters are checked and then ignored. None
// when the value is not a media type.
std::optional<std::string> parse_media_type(std::string_view value);

// The content type the body is read by: application/octet-stream when the
// header is absent or not text; an error "unknown content type" when it does
// not parse.
Result<std::string> content_type_of(const Headers& headers);

// A decimal unsigned 32-bit number: optional "+", digits only, at most
// 4294967295.
std::optional<uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace tamble
