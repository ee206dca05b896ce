/*
 * Builds the permission manifests of the built-in services from the compiled-in tables.
 * build_paired_manifest turns one table into an allow- and a deny- permission per command plus a
 * default group, and build_permission_manifests keys each result by its table name. Both insert
 * helpers put a value into a map and return what the key held before, so a caller can tell a new
 * key from a replaced one.
 */
#include "manifest/permissions/permission_manifest.h"

#include "manifest/permissions/permission_tables.h"

namespace tamble {

std::optional<CommandPermission> insert_permission(std::map<std::string, CommandPermission>& permissions,
                                                   std::string identifier, CommandPermission permission) {
  auto it = permissions.find(identifier);
  if (it == permissions.end()) {
    permissions.emplace(std::move(identifier), std::move(permission));
    return std::nullopt;
  }
  // On an existing key the old value is swapped out and returned, and the stored key is kept.
  return std::exchange(it->second, std::move(permission));
}

std::optional<PermissionManifest> insert_permission_manifest(std::map<std::string, PermissionManifest>& manifests,
                                                             std::string name, PermissionManifest manifest) {
  auto it = manifests.find(name);
  if (it == manifests.end()) {
    manifests.emplace(std::move(name), std::move(manifest));
    return std::nullopt;
  }
  return std::exchange(it->second, std::move(manifest));
}

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  // For "allow-" and "set_title" this gives "allow-set-title"; every other byte is copied
  // unchanged.
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

PermissionManifest build_paired_manifest(std::span<const std::string_view> commands,
                                         std::span<const std::string_view> default_members) {
  PermissionManifest manifest;
  for (std::string_view command : commands) {
    CommandPermission allow;
    allow.identifier = permission_identifier("allow-", command);
    allow.commands_allowed = {std::string(command)};
    // The identifier is copied before the call because the order in which the two parameters are
    // built is unspecified, so reading allow.identifier inside the call could see it already moved
    // from.
    std::string id = allow.identifier;
    (void)insert_permission(manifest.permissions, std::move(id), std::move(allow));
  }
  for (std::string_view command : commands) {
    CommandPermission deny;
    deny.identifier = permission_identifier("deny-", command);
    deny.commands_denied = {std::string(command)};
    std::string id = deny.identifier;
    (void)insert_permission(manifest.permissions, std::move(id), std::move(deny));
  }
  // Members keep the table's order, and the description stays empty.
  PermissionGroup group{.identifier = "default", .description = "", .members = {}};
  for (std::string_view member : default_members) group.members.emplace_back(member);
  manifest.default_set = std::move(group);
  return manifest;
}

std::map<std::string, PermissionManifest> build_permission_manifests() {
  std::map<std::string, PermissionManifest> manifests;
  // The tables come in name order, so the manifests are inserted in it too.
  for (const PermissionTable& table : permission_tables()) {
    // No name occurs twice, so nothing is replaced.
    (void)insert_permission_manifest(manifests, std::string(table.name),
                                     build_paired_manifest(table.commands, table.default_set));
  }
  return manifests;
}

}  // namespace tamble
