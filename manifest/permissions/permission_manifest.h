#pragma once
// The permission tables of the built-in services: for every command one
// permission that allows it and one that denies it, and a default set per
// service. Data only: built once with the manifest and never consulted after.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamble {

struct CommandPermission {
  std::string identifier;
  std::optional<uint64_t> version;  // positive when present
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;  // command names within the service
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;

  bool operator==(const CommandPermission&) const = default;
};

// A named list of permission references in their stored order: a bare
// identifier names a permission of the same manifest, "NAME:default" the
// default set of the manifest NAME.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  bool operator==(const PermissionGroup&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, CommandPermission> permissions;  // keyed by identifier
  std::map<std::string, PermissionGroup> sets;
  std::optional<nlohmann::json> scope_schema;

  bool operator==(const PermissionManifest&) const = default;
};

// Inserts `permission` under `identifier`; returns what the identifier held
// before, if anything.
std::optional<CommandPermission> insert_permission(std::map<std::string, CommandPermission>& permissions,
                                                   std::string identifier, CommandPermission permission);

// Inserts `manifest` under `name`; returns what the name held before, if anything.
std::optional<PermissionManifest> insert_permission_manifest(std::map<std::string, PermissionManifest>& manifests,
                                                             std::string name, PermissionManifest manifest);

// The permission identifier of a command: `prefix` ("allow-" or "deny-")
// followed by the command with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Builds a service's manifest from its commands and default-set members:
// "allow-" and "deny-" for every command, inserted in identifier order.
PermissionManifest build_paired_manifest(std::span<const std::string_view> commands,
                                         std::span<const std::string_view> default_members);

// The eleven manifests of the built-in services and of the window-state
// persistence, "core" first.
std::map<std::string, PermissionManifest> build_permission_manifests();

}  // namespace tamble
