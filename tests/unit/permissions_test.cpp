/*
 * Checks the permission manifests that build_permission_manifests returns as a map from manifest
 * name to PermissionManifest. A function-local static builds that map once and shares it across
 * every test. keys() lists a manifest's identifiers in map order, and expand() resolves a default
 * set, following references to other manifests' defaults, into the commands it allows and denies.
 * The tests pin the counts, the allow-/deny- pairing, the byte order of identifiers, lookups by
 * identifier, the stored order of default sets, and the insert helpers that return the value they
 * replaced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "manifest/permissions/permission_manifest.h"

namespace tamble {
namespace {

const std::map<std::string, PermissionManifest>& manifests() {
  // Built on the first call only; allocated with new and never deleted, so the map is not
  // destroyed at process exit.
  static const auto* built = new std::map<std::string, PermissionManifest>(build_permission_manifests());
  return *built;
}

std::vector<std::string> keys(const PermissionManifest& m) {
  std::vector<std::string> out;
  // std::map iterates in byte order of its keys, so the result is sorted; the pairing and
  // adjacency tests rely on this.
  for (const auto& [id, _] : m.permissions) out.push_back(id);
  return out;
}

// Resolves a default set into the commands it allows and denies.
void expand(const std::string& name, std::set<std::string>& allowed, std::set<std::string>& denied) {
  const PermissionManifest& m = manifests().at(name);
  // Needs the manifest to have a default set and a name present in manifests(); at() throws
  // otherwise.
  for (const std::string& member : m.default_set->members) {
    if (member.ends_with(":default")) {
      // Strips the 8 characters of ":default", so "core:path:default" recurses into "core:path";
      // any other member must be an identifier of this manifest.
      expand(member.substr(0, member.size() - 8), allowed, denied);
      continue;
    }
    const CommandPermission& p = m.permissions.at(member);
    allowed.insert(p.commands_allowed.begin(), p.commands_allowed.end());
    denied.insert(p.commands_denied.begin(), p.commands_denied.end());
  }
}

TEST(PermissionManifests, ElevenManifestsWithTheirCounts) {
  struct Row {
    const char* name;
    size_t permissions;
    size_t defaults;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"core", 0, 9, nullptr, nullptr},
      {"core:app", 30, 8, "allow-app-hide", "deny-version"},
      {"core:event", 8, 4, "allow-emit", "deny-unlisten"},
      {"core:image", 10, 5, "allow-from-bytes", "deny-size"},
      {"core:menu", 44, 22, "allow-append", "deny-text"},
      {"core:path", 16, 8, "allow-basename", "deny-resolve-directory"},
      {"core:resources", 2, 1, "allow-close", "deny-close"},
      {"core:tray", 24, 12, "allow-get-by-id", "deny-set-visible"},
      {"core:webview", 36, 4, "allow-clear-all-browsing-data", "deny-webview-size"},
      {"core:window", 156, 28, "allow-activity-name", "deny-unminimize"},
      {"window-state", 6, 3, "allow-filename", "deny-save-window-state"},
  };
  // core has no permissions, so its row carries no first or last identifier and the check below is
  // skipped for it.
  ASSERT_EQ(manifests().size(), std::size(rows));
  size_t total = 0;
  auto it = manifests().begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(it->first, row.name);  // map order is the table order
    const PermissionManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), row.defaults);
    EXPECT_TRUE(m.sets.empty());
    EXPECT_FALSE(m.scope_schema);
    if (row.first) {
      EXPECT_EQ(m.permissions.begin()->first, row.first);
      EXPECT_EQ(m.permissions.rbegin()->first, row.last);
    }
    total += m.permissions.size();
    ++it;
  }
  // 332 is the sum of the permissions column: 30+8+10+44+16+2+24+36+156+6.
  EXPECT_EQ(total, 332u);
}

TEST(PermissionManifests, EveryPermissionFollowsThePairingRule) {
  size_t commands = 0;
  for (const auto& [name, m] : manifests()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> ids = keys(m);
    // "allow-" sorts before "deny-", and both halves sort the same after their prefix, so entry i
    // pairs with entry i+half; for core:app's 30, ids[3] pairs with ids[18].
    const size_t half = ids.size() / 2;
    for (size_t i = 0; i < ids.size(); ++i) {
      const CommandPermission& p = m.permissions.at(ids[i]);
      EXPECT_EQ(p.identifier, ids[i]);
      EXPECT_EQ(ids[i].find('_'), std::string::npos);
      EXPECT_FALSE(p.version || p.description || p.scope_allowed || p.scope_denied || p.platforms);
      const bool allow = i < half;  // every allow- before every deny-
      const std::vector<std::string>& own = allow ? p.commands_allowed : p.commands_denied;
      const std::vector<std::string>& other = allow ? p.commands_denied : p.commands_allowed;
      ASSERT_EQ(own.size(), 1u);
      EXPECT_TRUE(other.empty());
      // Commands use underscores and identifiers use dashes; permission_identifier joins the
      // prefix with the command, turning "emit_to" into "allow-emit-to".
      EXPECT_EQ(own[0].find('-'), std::string::npos);
      EXPECT_EQ(ids[i], permission_identifier(allow ? "allow-" : "deny-", own[0]));
      if (allow) {
        // The deny- half lists the same commands in the same order.
        EXPECT_EQ(m.permissions.at(ids[i + half]).commands_denied, own);
        ++commands;
      }
    }
  }
  // 166 is half of 332: one command for each allow-/deny- pair.
  EXPECT_EQ(commands, 166u);
}

TEST(PermissionManifests, CoreRefersToTheNineServiceDefaults) {
  const PermissionManifest& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  const std::vector<std::string> expected = {
      "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
      "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
  };
  // The order of the nine members is fixed, and window-state is not among them.
  EXPECT_EQ(core.default_set->members, expected);
  for (const std::string& member : expected) {
    // Each member minus ":default" must name an existing manifest, or expand() would throw when
    // recursing.
    EXPECT_TRUE(manifests().contains(member.substr(0, member.size() - 8))) << member;
  }
}

// '-' sorts before every letter, so at the first differing byte "allow-set-max-size" has '-' where
// "allow-set-maximizable" has 'i', and comes first.
TEST(PermissionManifests, ByteOrderPutsDashBeforeLetters) {
  struct Row {
    const char* manifest;
    const char* before;
    const char* after;
  };
  const Row rows[] = {
      {"core:menu", "allow-remove", "allow-remove-at"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
      {"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
      {"core:webview", "allow-create-webview", "allow-create-webview-window"},
      {"core:window", "allow-set-max-size", "allow-set-maximizable"},
      {"core:window", "allow-set-min-size", "allow-set-minimizable"},
      {"core:window", "allow-is-maximizable", "allow-is-maximized"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"core:window", "allow-set-size-constraints", "allow-set-skip-taskbar"},
      {"core:event", "allow-emit", "allow-emit-to"},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> ids = keys(manifests().at(row.manifest));
    auto a = std::find(ids.begin(), ids.end(), row.before);
    auto b = std::find(ids.begin(), ids.end(), row.after);
    ASSERT_NE(a, ids.end()) << row.before;
    ASSERT_NE(b, ids.end()) << row.after;
    // Being next to each other in key order shows that no other identifier sorts between the two.
    EXPECT_EQ(a + 1, b) << row.before << " / " << row.after;
  }
}

TEST(PermissionManifests, LongestAndShortestIdentifiers) {
  struct Row {
    std::vector<const char*> manifests;
    std::string longest;
    std::set<std::string> shortest;
  };
  const Row rows[] = {
      {{"core:image", "core:menu", "core:path", "core:tray", "core:webview"},
       "allow-set-as-windows-menu-for-nsapp",
       {"deny-get", "deny-new"}},
      {{"core:window"}, "allow-set-visible-on-all-workspaces", {"deny-hide", "deny-show"}},
  };
  for (const Row& row : rows) {
    std::string longest;
    std::set<std::string> shortest;
    size_t min_length = SIZE_MAX;
    for (const char* name : row.manifests) {
      for (const std::string& id : keys(manifests().at(name))) {
        if (id.size() > longest.size()) longest = id;
        // The comma operator clears the set when a new minimum is found, and the next line then
        // adds the identifier; the longest keeps the first of any equal-length ties.
        if (id.size() < min_length) min_length = id.size(), shortest.clear();
        if (id.size() == min_length) shortest.insert(id);
      }
    }
    EXPECT_EQ(longest, row.longest);
    // Both groups' longest identifier has 35 characters.
    EXPECT_EQ(longest.size(), 35u);
    EXPECT_EQ(shortest, row.shortest);
  }
  const auto& menu = manifests().at("core:menu").permissions;
  EXPECT_EQ(menu.at("allow-set-as-windows-menu-for-nsapp").commands_allowed,
            std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
  EXPECT_EQ(manifests().at("core:window").permissions.at("allow-set-visible-on-all-workspaces").commands_allowed,
            std::vector<std::string>{"set_visible_on_all_workspaces"});
}

TEST(PermissionManifests, LookupsByIdentifier) {
  struct Row {
    const char* manifest;
    const char* identifier;
    bool present;
    const char* allows;  // nullptr: allows nothing
  };
  const Row rows[] = {
      {"core:app", "allow-app-hide", true, "app_hide"},
      {"core:app", "deny-app-hide", true, nullptr},
      {"core:app", "allow-shell-version", true, "shell_version"},
      {"core:event", "allow-emit-to", true, "emit_to"},
      {"core:event", "allow-emit_to", false, nullptr},
      {"core:path", "allow-is-absolute", true, "is_absolute"},
      {"core:path", "allow-is_absolute", false, nullptr},
      {"core:window", "allow-internal-toggle-maximize", true, "internal_toggle_maximize"},
      {"core:window", "allow-toggle-maximize", true, "toggle_maximize"},
      {"core:window", "allow-set_visible_on_all_workspaces", false, nullptr},
      {"core:image", "allow-new", true, "new"},
      {"core:menu", "deny-new", true, nullptr},
      {"core:tray", "allow-set-icon", true, "set_icon"},
      {"core:window", "deny-set-icon", true, nullptr},
      {"core:window", "allow-new", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.manifest) + " " + row.identifier);
    const auto& permissions = manifests().at(row.manifest).permissions;
    auto it = permissions.find(row.identifier);
    ASSERT_EQ(it != permissions.end(), row.present);
    if (!row.present) continue;
    if (row.allows) {
      EXPECT_EQ(it->second.commands_allowed, std::vector<std::string>{row.allows});
      EXPECT_TRUE(it->second.commands_denied.empty());
    } else {
      EXPECT_TRUE(it->second.commands_allowed.empty());
      // A deny- entry allows nothing and denies exactly one command.
      EXPECT_EQ(it->second.commands_denied.size(), 1u);
    }
  }
}

TEST(PermissionManifests, DefaultSetsKeepTheirStoredOrderAndExpand) {
  struct Row {
    const char* manifest;
    const char* first_member;
    const char* third_member;
    size_t allowed;  // commands allowed by expanding the set
  };
  // Each allowed count equals the number of default members, so every member allows a distinct
  // command.
  const Row rows[] = {
      {"core:app", "allow-version", "allow-shell-version", 8},
      {"core:image", "allow-new", "allow-from-path", 5},
      {"core:menu", "allow-new", "allow-prepend", 22},
      {"core:path", "allow-resolve-directory", "allow-normalize", 8},
      {"core:tray", "allow-new", "allow-remove-by-id", 12},
      {"core:webview", "allow-get-all-webviews", "allow-webview-size", 4},
      {"core:window", "allow-get-all-windows", "allow-inner-position", 28},
      {"core:event", "allow-listen", "allow-emit", 4},
      {"window-state", "allow-filename", "allow-save-window-state", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.manifest);
    const PermissionManifest& m = manifests().at(row.manifest);
    EXPECT_EQ(m.default_set->members.at(0), row.first_member);
    EXPECT_EQ(m.default_set->members.at(2), row.third_member);
    for (const std::string& member : m.default_set->members) {
      // Default sets hold only allow- members, and each member must be a key of its own manifest.
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(m.permissions.contains(member)) << member;
    }
    std::set<std::string> allowed, denied;
    expand(row.manifest, allowed, denied);
    EXPECT_EQ(allowed.size(), row.allowed);
    EXPECT_TRUE(denied.empty());
  }
  std::set<std::string> allowed, denied;
  expand("core:webview", allowed, denied);
  EXPECT_EQ(allowed, (std::set<std::string>{"get_all_webviews", "webview_position", "webview_size",
                                            "internal_toggle_devtools"}));
  // The whole core set: every allowed command of the nine sets, nothing denied.
  allowed.clear();
  // Expands the nine referenced defaults in turn; denied stays empty and was already empty before
  // this call.
  expand("core", allowed, denied);
  EXPECT_TRUE(denied.empty());
  EXPECT_TRUE(allowed.contains("internal_toggle_maximize"));
  // The defaults grant only the internal variant of toggle_maximize.
  EXPECT_FALSE(allowed.contains("toggle_maximize"));
  // core:path's first default member is the last permission of its allow- half.
  const std::vector<std::string> path_ids = keys(manifests().at("core:path"));
  // core:path has 16 permissions, so index 7 is its last allow- entry: the stored default order is
  // not sorted order.
  EXPECT_EQ(manifests().at("core:path").default_set->members.at(0), path_ids.at(path_ids.size() / 2 - 1));
}

TEST(PermissionManifests, InsertReturnsThePreviousValue) {
  std::map<std::string, CommandPermission> permissions;
  CommandPermission first{.identifier = "allow-a", .commands_allowed = {"a"}};
  CommandPermission second{.identifier = "allow-a", .commands_allowed = {"b"}};
  // An empty optional means the key was new; replacing returns the old value and stores the new
  // one.
  EXPECT_FALSE(insert_permission(permissions, "allow-a", first));
  auto previous = insert_permission(permissions, "allow-a", second);
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, first);
  EXPECT_EQ(permissions.at("allow-a"), second);

  std::map<std::string, PermissionManifest> all;
  EXPECT_FALSE(insert_permission_manifest(all, "x", PermissionManifest{}));
  PermissionManifest with_set;
  with_set.default_set = PermissionGroup{.identifier = "default"};
  auto replaced = insert_permission_manifest(all, "x", with_set);
  ASSERT_TRUE(replaced);
  // The replaced manifest had no default set, so the returned value is the one stored before.
  EXPECT_FALSE(replaced->default_set);
  EXPECT_EQ(all.at("x"), with_set);
}

}  // namespace
}  // namespace tamble
