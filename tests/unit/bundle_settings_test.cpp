/*
 * Checks the compiled-in bundle settings against values written out by hand, partly during
 * compilation through static_assert and mostly at run time through gtest expectations. Every test
 * reads the same global object through the alias kB. The last test builds a manifest from an empty
 * asset store and checks that its configuration carries the same icon list and macOS minimum
 * version.
 */
#include "manifest/bundle_settings.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "manifest/manifest.h"

namespace tamble {
namespace {

// A constexpr reference binds only to an object with static storage, so kB and kBundleSettings are
// one and the same object.
constexpr const BundleSettings& kB = kBundleSettings;

// The settings are compile-time data.
static_assert(kB.active && kB.all_package_formats);
// Because this is evaluated during compilation, a changed disk image width breaks the build before
// any test runs; the runtime checks further down repeat it so that a failure also shows in the
// test report.
static_assert(kB.macos.disk_image.window_size.width == 660);

TEST(BundleSettings, IconFilesInPackagingOrder) {
  // Copying into a vector of string_view lets one EXPECT_EQ compare the whole sequence, so a
  // missing, extra or reordered icon fails, not only a wrong name.
  std::vector<std::string_view> files(kB.icon_files.begin(), kB.icon_files.end());
  EXPECT_EQ(files, (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                  "icons/icon.ico"}));
}

TEST(BundleSettings, PlatformValues) {
  EXPECT_TRUE(kB.active);
  EXPECT_TRUE(kB.all_package_formats);
  EXPECT_FALSE(kB.create_updater_artefacts);
  EXPECT_FALSE(kB.local_tools_directory);
  // Each of these text fields must test false, that is, be unset; the streamed message does not
  // say which field failed, so a failure here has to be traced by hand.
  for (const auto& text : {kB.publisher, kB.homepage, kB.copyright, kB.licence, kB.licence_file, kB.category,
                           kB.short_description, kB.long_description})
    EXPECT_FALSE(text);
  EXPECT_FALSE(kB.resources);
  EXPECT_FALSE(kB.external_binaries);
  EXPECT_FALSE(kB.file_associations);

  // One expectation over a chain of ORs reports only that some field is set, not which one.
  EXPECT_FALSE(kB.debian.depends || kB.debian.recommends || kB.debian.provides || kB.debian.conflicts ||
               kB.debian.replaces);
  EXPECT_TRUE(kB.debian.files.empty());
  EXPECT_FALSE(kB.debian.section || kB.debian.priority || kB.debian.changelog || kB.debian.desktop_template ||
               kB.debian.scripts.pre_install || kB.debian.scripts.post_install || kB.debian.scripts.pre_remove ||
               kB.debian.scripts.post_remove);

  // The RPM release is the text "1" and the epoch is zero, while every dependency list and script
  // stays unset.
  EXPECT_EQ(kB.rpm.release, "1");
  EXPECT_EQ(kB.rpm.epoch, 0u);
  EXPECT_FALSE(kB.rpm.depends || kB.rpm.recommends || kB.rpm.provides || kB.rpm.conflicts || kB.rpm.obsoletes ||
               kB.rpm.desktop_template || kB.rpm.scripts.post_install);
  EXPECT_TRUE(kB.rpm.files.empty());
  EXPECT_EQ(kB.rpm.compression, RpmCompression::kDefault);

  EXPECT_FALSE(kB.appimage.bundle_media_framework);
  EXPECT_TRUE(kB.appimage.files.empty());

  EXPECT_EQ(kB.macos.minimum_system_version, "10.13");
  EXPECT_TRUE(kB.macos.hardened_runtime);
  // The disk image layout: a 660 by 400 window with the app icon at (180, 170) and the
  // Applications folder at (480, 170), the same height apart from each other.
  EXPECT_EQ(kB.macos.disk_image.window_size.width, 660u);
  EXPECT_EQ(kB.macos.disk_image.window_size.height, 400u);
  EXPECT_EQ(kB.macos.disk_image.app_position.x, 180u);
  EXPECT_EQ(kB.macos.disk_image.app_position.y, 170u);
  EXPECT_EQ(kB.macos.disk_image.applications_folder_position.x, 480u);
  EXPECT_EQ(kB.macos.disk_image.applications_folder_position.y, 170u);
  EXPECT_FALSE(kB.macos.disk_image.background || kB.macos.disk_image.window_position);
  EXPECT_FALSE(kB.macos.frameworks || kB.macos.bundle_version || kB.macos.bundle_name || kB.macos.exception_domain ||
               kB.macos.signing_identity || kB.macos.provider_short_name || kB.macos.entitlements ||
               kB.macos.property_list);
  EXPECT_TRUE(kB.macos.files.empty());

  EXPECT_EQ(kB.ios.minimum_system_version, "14.0");

  EXPECT_EQ(kB.android.min_sdk_version, 24u);
  EXPECT_FALSE(kB.android.version_code);
  EXPECT_FALSE(kB.android.auto_increment_version_code);

  // On Windows the web view runtime is installed by downloading a bootstrapper, silently, and
  // downgrades are allowed.
  EXPECT_EQ(kB.windows.web_view_install, WebViewRuntimeInstall::kDownloadBootstrapper);
  EXPECT_TRUE(kB.windows.web_view_install_silent);
  EXPECT_TRUE(kB.windows.allow_downgrades);
  EXPECT_FALSE(kB.windows.timestamp_protocol);
  EXPECT_FALSE(kB.windows.installer || kB.windows.digest_algorithm || kB.windows.certificate_thumbprint ||
               kB.windows.timestamp_url || kB.windows.sign_command);
}

TEST(BundleSettings, CarriedByTheManifest) {
  // With an empty asset store and an empty second argument, the bundle settings still reach the
  // manifest's configuration.
  Manifest manifest = build_manifest(AssetStore{}, {});
  const BundleSettings& b = manifest.configuration.bundle_settings;
  // ASSERT rather than EXPECT, so that front() on the next line is never called on an empty list.
  ASSERT_EQ(b.icon_files.size(), 4u);
  EXPECT_EQ(b.icon_files.front(), "icons/32x32.png");
  EXPECT_EQ(b.macos.minimum_system_version, "10.13");
}

}  // namespace
}  // namespace tamble
