/*
 * Implements the window service, which routes six window commands from the page to a window and
 * answers with JSON text. For each command the route reads an optional label argument and resolves
 * it to the calling web view's window or to a labelled one. It then runs the command and resolves
 * or rejects the invocation with the result. The service also carries a drag-region script for the
 * top frame.
 */
#include "src/bridge/window_commands.h"

#include <algorithm>
#include <array>

#include "src/bridge/builtin_page_services.h"
#include "src/model/command_args.h"

namespace tamble {

namespace {

constexpr std::array<std::string_view, 6> kCommands = {"close",           "hide",           "minimize",
                                                       "toggle_maximize", "start_dragging", "is_maximized"};

// Turns a void success into the JSON text null; an error passes through unchanged.
Result<std::string> as_null(Result<void> result) {
  if (!result) return result.error();
  return std::string("null");
}

}  // namespace

bool is_window_command(std::string_view command) { return std::ranges::find(kCommands, command) != kCommands.end(); }

Result<std::optional<std::string>> read_label_argument(std::string_view command, const Body& body) {
  auto label = command_argument(command, body, "label");
  if (!label) return label.error();
  const nlohmann::json& value = **label;
  // JSON null gives none, which resolve_command_window reads as the caller's own window. Any type
  // other than string or null is refused with that type's name.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string())
    return invalid_args("label", command, "expected a string or null, found " + std::string(json_type_name(value)));
  return std::optional<std::string>(value.get<std::string>());
}

Result<WindowPtr> resolve_command_window(ShellHandle& shell, const WebviewHandle& webview,
                                         const std::optional<std::string>& label) {
  // An empty label counts as none, so "" also acts on the web view's own window.
  WindowPtr window = (!label || label->empty()) ? webview.window() : shell.window_by_label(*label);
  if (!window) return make_error("window not found", "WindowNotFound");
  return window;
}

Result<bool> query_is_maximized(WindowHandle& window) { return window.is_maximized(); }

Result<std::string> run_window_command(ShellHandle& shell, std::string_view command, const Body& body,
                                       const WebviewHandle& webview) {
  auto label = read_label_argument(command, body);
  if (!label) return label.error();
  auto resolved = resolve_command_window(shell, webview, *label);
  if (!resolved) return resolved.error();
  WindowHandle& window = **resolved;

  if (command == "close") return as_null(window.close());
  if (command == "hide") return as_null(window.hide());
  if (command == "minimize") return as_null(window.minimize());
  if (command == "start_dragging") return as_null(window.start_dragging());
  // The state is read first: a maximized window is unmaximized, any other is maximized. A failed
  // query stops before any change.
  if (command == "toggle_maximize") {
    auto maximized = query_is_maximized(window);
    if (!maximized) return maximized.error();
    return as_null(*maximized ? window.unmaximize() : window.maximize());
  }
  if (command == "is_maximized") {
    auto maximized = query_is_maximized(window);
    if (!maximized) return maximized.error();
    return std::string(*maximized ? "true" : "false");
  }
  // Not reached through the route, whose filter admits only the six names; a direct call with
  // another name ends here.
  return make_error("Command " + std::string(command) + " not found");
}

Service make_window_service() {
  Service service;
  service.name = std::string(kWindowServiceName);
  service.page_scripts.push_back({drag_region_script(), true});
  // Every operation of the six commands is carried out on the main thread,
  // where the dispatcher hands them over: each command runs there to its
  // end and answers at once, the close still posted to the event loop.
  service.route = [](ShellHandle& shell, Invocation& invocation) {
    // Returning false leaves the invocation to be routed elsewhere.
    if (!is_window_command(invocation.command)) return false;
    auto result = run_window_command(shell, invocation.command, invocation.body, *invocation.webview);
    if (result)
      invocation.resolve_json(std::move(*result));
    else
      invocation.reject(result.error().message);
    return true;
  };
  return service;
}

}  // namespace tamble
