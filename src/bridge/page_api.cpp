#include "src/bridge/page_api.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "embedded/core_api_js.h"
#include "embedded/window_state_api_js.h"
#include "manifest/permissions/permission_tables.h"
#include "src/bridge/bridge_script.h"

namespace tamble {

namespace {

constexpr std::string_view kServiceCommandsPlaceholder = "__RAW_service_commands__";

// The services whose commands the core page API offers as module functions.
// The event module is the page's own event system and carries none.
constexpr std::string_view kCommandModules[] = {"app", "image", "menu", "path", "tray", "webview", "window"};

// The command lists come from the permission tables, so the page API offers
// exactly the commands the shell knows.
ServiceCommandLists builtin_service_commands() {
  ServiceCommandLists lists;
  for (const PermissionTable& table : permission_tables()) {
    constexpr std::string_view kPrefix = "core:";
    if (!table.name.starts_with(kPrefix)) continue;
    std::string_view module = table.name.substr(kPrefix.size());
    if (std::find(std::begin(kCommandModules), std::end(kCommandModules), module) == std::end(kCommandModules))
      continue;
    auto& commands = lists[std::string(module)];
    for (std::string_view command : table.commands) commands.emplace_back(command);
  }
  return lists;
}

}  // namespace

std::string render_core_page_api(const ServiceCommandLists& commands) {
  return replace_all(embedded::core_api_js, kServiceCommandsPlaceholder, nlohmann::json(commands).dump());
}

std::vector<std::string_view> page_api_scripts() {
  static const std::string core = render_core_page_api(builtin_service_commands());
  return {core, embedded::window_state_api_js};
}

}  // namespace tamble
