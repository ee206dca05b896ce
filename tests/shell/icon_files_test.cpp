// The packages' icon files against the window icon the program holds.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "src/base/glib_ptr.h"

namespace tamble {
namespace {

// Loads a file from TAMBLE_ICONS_DIR by its bare file name. A failed load records a non-fatal
// failure with the path and the GError text, then returns an empty reference, so each caller stops
// itself with ASSERT_TRUE.
GRef<GdkPixbuf> load_icon_file(std::string_view name) {
  const std::string path = std::string(TAMBLE_ICONS_DIR) + "/" + std::string(name);
  GErrorOut error;
  GRef<GdkPixbuf> pixbuf = adopt_gref(gdk_pixbuf_new_from_file(path.c_str(), error.out()));
  EXPECT_TRUE(pixbuf) << path << ": " << (error ? error->message : "");
  return pixbuf;
}

// Tightly packed RGBA rows, whatever the pixbuf's row stride.
std::string rgba_of(GdkPixbuf* pixbuf) {
  // The pixbuf may pad each row beyond its pixels, so each row copies width times 4 bytes from its
  // own stride offset. This assumes four channels, which is why the caller checks for alpha first.
  // For example, a 32-pixel row gives 128 bytes even when the stride is larger.
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const auto* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf));
  std::string rgba;
  for (int y = 0; y < height; ++y)
    rgba.append(pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
  return rgba;
}

TEST(IconFiles, The32PixelFileIsTheWindowIcon) {
  const Manifest manifest = build_manifest(AssetStore{}, {});
  ASSERT_TRUE(manifest.window_icon);
  GRef<GdkPixbuf> file = load_icon_file("32x32.png");
  ASSERT_TRUE(file);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(file.get()));
  ASSERT_EQ(gdk_pixbuf_get_width(file.get()), static_cast<int>(manifest.window_icon->width));
  ASSERT_EQ(gdk_pixbuf_get_height(file.get()), static_cast<int>(manifest.window_icon->height));
  const std::string rgba = rgba_of(file.get());
  const std::string_view icon = manifest.window_icon->pixels;
  ASSERT_EQ(rgba.size(), icon.size());
  // This is the byte offset of the first mismatch, and it equals the size when the two match. For
  // example, an offset of 260 is pixel 65, which is reported as (1, 2) on a 32-pixel row.
  const size_t differs = std::mismatch(rgba.begin(), rgba.end(), icon.begin()).first - rgba.begin();
  EXPECT_EQ(differs, rgba.size()) << "first difference at pixel (" << differs / 4 % 32 << ", " << differs / 4 / 32
                                  << ")";
}

TEST(IconFiles, SizesInTheOrderOfTheBundleSettings) {
  const int sizes[] = {32, 128, 256};
  // The list holds three PNG paths in rising size, then the icon file.
  ASSERT_EQ(kBundleSettings.icon_files.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string_view name = kBundleSettings.icon_files[i];
    // Entries carry a directory prefix. Taking the text after the last '/' leaves the file name,
    // and with no slash, npos + 1 wraps to 0 and keeps the whole name.
    GRef<GdkPixbuf> file = load_icon_file(name.substr(name.rfind('/') + 1));
    ASSERT_TRUE(file);
    EXPECT_EQ(gdk_pixbuf_get_width(file.get()), sizes[i]) << name;
    EXPECT_EQ(gdk_pixbuf_get_height(file.get()), sizes[i]) << name;
  }
  // The icon file holds the same three images; the loader picks the largest.
  EXPECT_EQ(kBundleSettings.icon_files[3], "icons/icon.ico");
  GRef<GdkPixbuf> ico = load_icon_file("icon.ico");
  ASSERT_TRUE(ico);
  EXPECT_EQ(gdk_pixbuf_get_width(ico.get()), 256);
}

}  // namespace
}  // namespace tamble
