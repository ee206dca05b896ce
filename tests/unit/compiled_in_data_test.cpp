// The compiled-in data, pinned to lists written out by hand: a misspelt
// name or two entries in the wrong order fail here, whatever else the other
// tests derive from the tables themselves.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/permissions/permission_manifest.h"

namespace tamble {
namespace {

using namespace std::string_view_literals;

// The lines of the fixture, without comments and blank lines.
std::vector<std::string> fixture_lines(const std::string& name) {
  std::ifstream in(std::string(TAMBLE_UNIT_FIXTURES) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// The built manifests in the fixture's form.
std::vector<std::string> render(const std::map<std::string, PermissionManifest>& manifests) {
  std::vector<std::string> lines;
  for (const auto& [name, manifest] : manifests) {
    lines.push_back("manifest " + name);
    for (const auto& [identifier, permission] : manifest.permissions) {
      std::string line = identifier;
      if (permission.identifier != identifier) line += " named " + permission.identifier;
      for (const std::string& command : permission.commands_allowed) line += " allows " + command;
      for (const std::string& command : permission.commands_denied) line += " denies " + command;
      lines.push_back(line);
    }
    if (manifest.default_set)
      for (const std::string& member : manifest.default_set->members) lines.push_back("default " + member);
  }
  return lines;
}

TEST(CompiledInData, PermissionManifestsAreTheListedOnes) {
  const std::vector<std::string> expected = fixture_lines("permission_tables.txt");
  ASSERT_EQ(expected.size(), 11u + 332u + 104u) << "the fixture was not read whole";
  const std::vector<std::string> built = render(build_permission_manifests());
  // Line by line, so that a failure names the first line that differs.
  for (size_t i = 0; i < std::min(built.size(), expected.size()); ++i)
    ASSERT_EQ(built[i], expected[i]) << "line " << i + 1 << " of the fixture's entries";
  EXPECT_EQ(built.size(), expected.size());
}

TEST(CompiledInData, PackageIdentity) {
  const Manifest manifest = build_manifest(AssetStore{}, {});
  const PackageIdentity& identity = manifest.identity;
  EXPECT_EQ(identity.display_name, "Tamble");
  EXPECT_EQ(identity.version.major, 1u);
  EXPECT_EQ(identity.version.minor, 0u);
  EXPECT_EQ(identity.version.patch, 2u);
  EXPECT_EQ(identity.version.pre_release, std::vector<std::string>{});
  EXPECT_EQ(identity.version.build, std::vector<std::string>{});
  EXPECT_EQ(identity.authors, "Pellmarrow LLC"sv);
  EXPECT_EQ(identity.description, "Tamble - Social Media AI (Pellmarrow)"sv);
  EXPECT_EQ(identity.package_name, "tamble-desktop"sv);
  const ShellConfiguration& configuration = manifest.configuration;
  EXPECT_EQ(configuration.product_title, "Tamble");
  EXPECT_EQ(configuration.version_text, "1.0.2");
  EXPECT_EQ(configuration.app_identifier, "com.pellmarrow.social.desktop");
}

}  // namespace
}  // namespace tamble
