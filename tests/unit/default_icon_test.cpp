#include "icons/default_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "manifest/manifest.h"

namespace tamble {
namespace {

using Rgba = std::array<uint8_t, 4>;

constexpr Rgba kBackground = {124, 58, 237, 255};
constexpr Rgba kWhite = {255, 255, 255, 255};

Rgba pixel(std::string_view rgba, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * kDefaultIconSize + x) * 4;
  return {static_cast<uint8_t>(rgba[at]), static_cast<uint8_t>(rgba[at + 1]), static_cast<uint8_t>(rgba[at + 2]),
          static_cast<uint8_t>(rgba[at + 3])};
}

TEST(DefaultIcon, SizeAndOpacity) {
  const std::string_view rgba = default_window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  EXPECT_EQ(kDefaultIconSize, 32u);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_EQ(pixel(rgba, x, y)[3], 255) << x << "," << y;
}

TEST(DefaultIcon, BorderIsBackgroundAndCentreIsWhite) {
  const std::string_view rgba = default_window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (x < 3 || y < 3 || x >= 29 || y >= 29) {
        EXPECT_EQ(pixel(rgba, x, y), kBackground) << x << "," << y;
      }
    }
  }
  // The pixel whose top-left corner is (16, 16) lies on the middle stroke.
  EXPECT_EQ(pixel(rgba, 16, 16), kWhite);
  // So do the midpoints of the outer strokes, (13.1, 13.1) and (19.7, 19.7).
  EXPECT_EQ(pixel(rgba, 13, 13), kWhite);
  EXPECT_EQ(pixel(rgba, 19, 19), kWhite);
  // Strokes rise from lower left to upper right: the ends of the first
  // stroke's axis are drawn, the mirrored corners are not.
  EXPECT_NE(pixel(rgba, 8, 18), kBackground);
  EXPECT_NE(pixel(rgba, 18, 8), kBackground);
  EXPECT_EQ(pixel(rgba, 8, 8), kBackground);
}

TEST(DefaultIcon, PixelCounts) {
  const std::string_view rgba = default_window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  int background = 0, white = 0, fringe = 0, blend = 0;
  Rgba darkest = kBackground;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Rgba p = pixel(rgba, x, y);
      if (p == kBackground) {
        ++background;
      } else if (p == kWhite) {
        ++white;
      } else if (p[0] <= kBackground[0] && p[1] <= kBackground[1] && p[2] <= kBackground[2]) {
        ++fringe;
        if (p[1] < darkest[1]) darkest = p;
      } else {
        // Blends move every channel the same way, from purple towards white.
        EXPECT_TRUE(p[0] >= kBackground[0] && p[1] >= kBackground[1] && p[2] >= kBackground[2]) << x << "," << y;
        ++blend;
      }
    }
  }
  EXPECT_EQ(background, 675);
  EXPECT_EQ(white, 69);
  // The fringe along the strokes' long edges: about 90 pixels, faint.
  EXPECT_GE(fringe, 80);
  EXPECT_LE(fringe, 100);
  EXPECT_EQ(darkest, (Rgba{110, 36, 235, 255}));
  EXPECT_EQ(background + white + fringe + blend, 1024);
}

TEST(DefaultIcon, IsTheManifestWindowIcon) {
  Manifest manifest = build_manifest(AssetStore{}, {});
  ASSERT_TRUE(manifest.window_icon);
  EXPECT_EQ(manifest.window_icon->width, 32u);
  EXPECT_EQ(manifest.window_icon->height, 32u);
  EXPECT_EQ(manifest.window_icon->pixels.data(), default_window_icon_rgba().data());
}

}  // namespace
}  // namespace tamble
