#pragma once
// The compiled-in configuration of the shell, built once at start-up on the
// manifest thread and immutable after it has been handed over.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"

#include "manifest/access_control.h"
#include "manifest/bundle_settings.h"
#include "manifest/site.h"
#include "manifest/window_definition.h"
#include "src/base/result.h"
#include "src/base/semver.h"
#include "src/base/url.h"

namespace tamble {

inline constexpr std::string_view kProductTitle = build_config::kProductTitle;
inline constexpr std::string_view kVersionText = build_config::kVersionText;
inline constexpr std::string_view kAppIdentifier = build_config::kAppIdentifier;
inline constexpr std::string_view kFrontEndLocation = "https://www.pellmarrow.com/?app=social";
inline constexpr std::string_view kAuthors = "Pellmarrow LLC";
inline constexpr std::string_view kDescription = "Tamble - Social Media AI (Pellmarrow)";
inline constexpr std::string_view kPackageName = build_config::kPackageName;

// Local content the shell could serve from its app scheme. Empty here: the
// front end is remote.
class AssetStore {
 public:
  struct Asset {
    std::string_view mime_type;
    std::string_view bytes;
  };
  void setup() {}
  // Members of the store, not static: a store that holds assets reads its own.
  // NOLINTBEGIN(readability-convert-member-functions-to-static)
  std::optional<Asset> get(std::string_view path) const { return std::nullopt; }
  std::vector<std::string_view> list() const { return {}; }
  std::vector<std::string_view> csp_hashes(std::string_view page) const { return {}; }
  // NOLINTEND(readability-convert-member-functions-to-static)
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> development_content_security_policy;
  std::optional<std::map<std::string, std::string>> response_headers;
  std::vector<nlohmann::json> inline_capabilities;
  bool csp_modification_disabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool asset_protocol_enabled = false;
  enum class BridgePattern { kPlain, kIsolated } bridge_pattern = BridgePattern::kPlain;
  bool prototype_freeze = false;
};

struct AppSettings {
  std::vector<WindowDefinition> window_definitions;
  SecuritySettings security_settings;
  bool tray = false;  // no tray icon
  bool macos_private_interfaces = false;
  bool global_page_api = true;
  bool gtk_application_id = false;
};

struct BuildSettings {
  std::optional<Url> front_end_location;
  std::optional<Url> development_location;
  bool prune_commands = false;
  std::vector<std::string> watch_folders;
};

struct ShellConfiguration {
  std::optional<std::string> product_title;
  std::optional<std::string> version_text;
  std::string app_identifier;
  std::optional<std::string> schema_reference;
  std::optional<std::string> executable_name;
  AppSettings app_settings;
  BuildSettings build_settings;
  BundleSettings bundle_settings;
  std::map<std::string, nlohmann::json> plugin_configuration;
};

struct PackageIdentity {
  std::string display_name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct RgbaImage {
  std::string_view pixels;  // RGBA, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Manifest {
  ShellConfiguration configuration;
  PackageIdentity identity;
  std::optional<std::string_view> application_icon;
  std::optional<RgbaImage> window_icon;
  AccessControlTables access_control;
  AssetStore asset_store;
  std::vector<std::string_view> page_api_scripts;
};

// Builds the manifest from the compiled-in constants. A broken invariant (a
// constant that does not parse or compile) is fatal. `page_api_scripts` are
// the global page APIs the manifest carries; the bridge renders them
// (page_api_scripts() in src/bridge/page_api.h), since the manifest sits
// below it.
Manifest build_manifest(AssetStore assets, std::vector<std::string_view> page_api_scripts);

}  // namespace tamble
