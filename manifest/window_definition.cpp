#include "manifest/window_definition.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tamble {

bool is_valid_window_label(std::string_view label) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(label.data());
  int32_t length = static_cast<int32_t>(label.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    int8_t type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
      continue;
    return false;
  }
  return true;
}

std::string duplicate_label_message(std::string_view label) {
  std::string message = "a window with label `";
  message += label;
  message += "` already exists";
  return message;
}

}  // namespace tamble
