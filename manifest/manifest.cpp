/*
 * Assembles the Manifest from the compiled-in constants. It fills a ShellConfiguration with the
 * title, version, identifier, main window and bundle settings, and parses the front-end location
 * and version text. It builds the access-control tables from that location, then packs them with
 * the asset store, the default window icon and the page API scripts. A constant that fails to
 * parse or compile ends the program through fatal instead of producing an error.
 */
#include "manifest/manifest.h"

#include "icons/default_icon.h"
#include "src/base/fatal.h"

namespace tamble {

namespace {

// The failure report of a broken invariant in the compiled-in constants.
template <class T>
T expect_valid(Result<T> result, SourceLocation where = SourceLocation::current()) {
  if (!result.ok()) fatal(result.error().message, where);
  return std::move(result).value();
}

}  // namespace

Manifest build_manifest(AssetStore assets, std::vector<std::string_view> page_api_scripts) {
  ShellConfiguration configuration;
  configuration.product_title = std::string(kProductTitle);
  configuration.version_text = std::string(kVersionText);
  configuration.app_identifier = std::string(kAppIdentifier);
  configuration.app_settings.window_definitions = {kMainWindow};

  configuration.app_settings.global_page_api = true;
  configuration.app_settings.gtk_application_id = false;

  // Parsed once and kept, because the access-control tables below are built from the same
  // location.
  Url front_end = expect_valid(Url::parse(kFrontEndLocation));
  configuration.build_settings.front_end_location = front_end;
  configuration.bundle_settings = kBundleSettings;

  assets.setup();

  PackageIdentity identity{
      .display_name = std::string(kProductTitle),
      .version = expect_valid(SemanticVersion::parse(kVersionText)),
      .authors = kAuthors,
      .description = kDescription,
      .package_name = kPackageName,
  };

  AccessControlTables tables = expect_valid(build_access_control_tables(front_end));

  Manifest manifest{
      .configuration = std::move(configuration),
      .identity = std::move(identity),
      .application_icon = std::nullopt,
      .window_icon = RgbaImage{default_window_icon_rgba(), kDefaultIconSize, kDefaultIconSize},
      .access_control = std::move(tables),
      .asset_store = assets,
      .page_api_scripts = std::move(page_api_scripts),
  };
  return manifest;
}

}  // namespace tamble
