#pragma once
// The compiled-in rows of the permission manifests: per manifest its command
// names and its default set's members.

#include <span>
#include <string_view>

namespace tamble {

struct PermissionTable {
  std::string_view name;                          // manifest name, e.g. "core:window"
  std::span<const std::string_view> commands;     // in byte order
  std::span<const std::string_view> default_set;  // in stored order
};

// The eleven tables in manifest-name order, "core" first.
std::span<const PermissionTable> permission_tables();

}  // namespace tamble
