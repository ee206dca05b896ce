#pragma once
// How the program is packaged for each platform. Data for the packaging
// tools only: nothing in the running program reads it.
//
// Absent optional texts, paths and lists are std::nullopt; "no" is a false
// flag; "no extra files" is an empty list.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tamble {

using TextList = std::span<const std::string_view>;

// One file copied into a package: where it comes from in the source tree and
// where it goes inside the package.
struct PackagedFile {
  std::string_view source;
  std::string_view destination;
};

// A file type that the installed program opens.
struct FileAssociation {
  TextList extensions;
  std::optional<std::string_view> mime_type;
  std::optional<std::string_view> name;
};

// Installer-specific settings of a Windows installer.
struct InstallerSettings {
  std::optional<std::string_view> template_path;
};

// Whole numbers, in points of the disk-image window.
struct DiskImagePosition {
  uint32_t x = 0;
  uint32_t y = 0;
};
struct DiskImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The packager's maintainer scripts; absent scripts are simply not run.
struct PackageScripts {
  std::optional<std::string_view> pre_install;
  std::optional<std::string_view> post_install;
  std::optional<std::string_view> pre_remove;
  std::optional<std::string_view> post_remove;
};

struct DebianSettings {
  std::optional<TextList> depends;
  std::optional<TextList> recommends;
  std::optional<TextList> provides;
  std::optional<TextList> conflicts;
  std::optional<TextList> replaces;
  std::span<const PackagedFile> files;
  std::optional<std::string_view> section;
  std::optional<std::string_view> priority;
  std::optional<std::string_view> changelog;
  std::optional<std::string_view> desktop_template;
  PackageScripts scripts;
};

enum class RpmCompression { kDefault };

struct RpmSettings {
  std::string_view release = "1";
  uint32_t epoch = 0;
  std::optional<TextList> depends;
  std::optional<TextList> recommends;
  std::optional<TextList> provides;
  std::optional<TextList> conflicts;
  std::optional<TextList> obsoletes;
  std::span<const PackagedFile> files;
  std::optional<std::string_view> desktop_template;
  PackageScripts scripts;
  RpmCompression compression = RpmCompression::kDefault;
};

struct AppImageSettings {
  bool bundle_media_framework = false;
  std::span<const PackagedFile> files;
};

struct DiskImageSettings {
  std::optional<std::string_view> background;
  std::optional<DiskImagePosition> window_position;
  DiskImageSize window_size;
  DiskImagePosition app_position;
  DiskImagePosition applications_folder_position;
};

struct MacOsSettings {
  std::optional<TextList> frameworks;
  std::span<const PackagedFile> files;
  std::optional<std::string_view> bundle_version;
  std::optional<std::string_view> bundle_name;
  std::string_view minimum_system_version;
  std::optional<std::string_view> exception_domain;
  std::optional<std::string_view> signing_identity;
  std::optional<std::string_view> provider_short_name;
  std::optional<std::string_view> entitlements;
  std::optional<std::string_view> property_list;
  bool hardened_runtime = true;
  DiskImageSettings disk_image;
};

struct IosSettings {
  std::string_view minimum_system_version;
};

struct AndroidSettings {
  uint32_t min_sdk_version = 0;
  std::optional<uint32_t> version_code;
  bool auto_increment_version_code = false;
};

// How the installer provides the web-view runtime.
enum class WebViewRuntimeInstall { kDownloadBootstrapper };

struct WindowsSettings {
  WebViewRuntimeInstall web_view_install = WebViewRuntimeInstall::kDownloadBootstrapper;
  bool web_view_install_silent = true;
  bool allow_downgrades = true;
  bool timestamp_protocol = false;
  std::optional<InstallerSettings> installer;
  std::optional<std::string_view> digest_algorithm;
  std::optional<std::string_view> certificate_thumbprint;
  std::optional<std::string_view> timestamp_url;
  std::optional<std::string_view> sign_command;
};

struct BundleSettings {
  bool active = true;
  bool all_package_formats = true;  // every format of the build platform
  TextList icon_files;
  bool create_updater_artefacts = false;
  std::optional<std::string_view> local_tools_directory;

  std::optional<std::string_view> publisher;
  std::optional<std::string_view> homepage;
  std::optional<std::string_view> copyright;
  std::optional<std::string_view> licence;
  std::optional<std::string_view> licence_file;
  std::optional<std::string_view> category;
  std::optional<std::string_view> short_description;
  std::optional<std::string_view> long_description;

  std::optional<TextList> resources;
  std::optional<TextList> external_binaries;
  std::optional<std::span<const FileAssociation>> file_associations;

  DebianSettings debian;
  RpmSettings rpm;
  AppImageSettings appimage;
  MacOsSettings macos;
  IosSettings ios;
  AndroidSettings android;
  WindowsSettings windows;
};

// Files of the packaging, in the order the packager takes them. The program
// itself carries only the default window icon (icons/default_icon.h).
inline constexpr std::array<std::string_view, 4> kBundleIconFiles = {
    "icons/32x32.png",
    "icons/128x128.png",
    "icons/128x128@2x.png",
    "icons/icon.ico",
};

inline constexpr BundleSettings kBundleSettings{
    .active = true,
    .all_package_formats = true,
    .icon_files = kBundleIconFiles,
    .create_updater_artefacts = false,
    .debian = {},
    .rpm = {.release = "1", .epoch = 0},
    .appimage = {.bundle_media_framework = false},
    .macos =
        {
            .minimum_system_version = "10.13",
            .hardened_runtime = true,
            .disk_image =
                {
                    .window_size = {.width = 660, .height = 400},
                    .app_position = {.x = 180, .y = 170},
                    .applications_folder_position = {.x = 480, .y = 170},
                },
        },
    .ios = {.minimum_system_version = "14.0"},
    .android = {.min_sdk_version = 24, .version_code = std::nullopt, .auto_increment_version_code = false},
    .windows =
        {
            .web_view_install = WebViewRuntimeInstall::kDownloadBootstrapper,
            .web_view_install_silent = true,
            .allow_downgrades = true,
            .timestamp_protocol = false,
        },
};

}  // namespace tamble
