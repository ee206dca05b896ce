#include "icons/default_icon.h"

#include <array>

namespace tamble {

namespace {

// Placeholder ground until the generated glyph table lands.
constexpr std::array<char, 4096> make_pixels() {
  std::array<char, 4096> p{};
  for (int i = 0; i < 1024; ++i) {
    p[i * 4] = static_cast<char>(124);
    p[i * 4 + 1] = static_cast<char>(58);
    p[i * 4 + 2] = static_cast<char>(237);
    p[i * 4 + 3] = static_cast<char>(255);
  }
  return p;
}
constexpr std::array<char, 4096> kPixels = make_pixels();

}  // namespace

std::string_view default_window_icon_rgba() { return {kPixels.data(), kPixels.size()}; }

}  // namespace tamble
