#include "icons/default_icon.h"

#include <cstddef>

namespace tamble {

namespace {

// Drawn by tools/icon_generator/generate_icon.py; rerun it after a change of
// the glyph and commit the table.
constexpr unsigned char kPixels[] = {
#include "icons/default_icon_pixels.inc"
};

static_assert(sizeof(kPixels) == size_t{kDefaultIconSize} * kDefaultIconSize * 4,
              "the icon table holds 32 by 32 RGBA pixels");

}  // namespace

std::string_view default_window_icon_rgba() { return {reinterpret_cast<const char*>(kPixels), sizeof(kPixels)}; }

}  // namespace tamble
