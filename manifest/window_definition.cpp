/*
 * Checks window labels one UTF-8 character at a time and formats the duplicate-label error.
 */
#include "manifest/window_definition.h"

#include <unicode/uchar.h>

#include "src/base/text.h"

namespace tamble {

bool is_valid_window_label(std::string_view label) {
  while (!label.empty()) {
    const Utf8Step step = decode_utf8_step(label);
    if (!step.well_formed) return false;
    label.remove_prefix(step.length);
    const auto c = static_cast<UChar32>(step.code_point);
    // The four punctuation marks pass first, then Alphabetic letters, then the three numeric
    // categories; "tab:2" passes, and "a b" fails at the space.
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    int8_t type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) continue;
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
