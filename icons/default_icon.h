#pragma once
// The default window icon: 32 by 32 RGBA, opaque.

#include <cstdint>
#include <string_view>

namespace tamble {

inline constexpr uint32_t kDefaultIconSize = 32;

// 4,096 bytes: rows top to bottom, 4 bytes a pixel (red, green, blue, alpha).
std::string_view default_window_icon_rgba();

}  // namespace tamble
