#pragma once
// The window service: the page's six window commands. Each one runs on the
// main thread, where the dispatcher hands it over, and answers the page at
// once.

#include <optional>
#include <string>
#include <string_view>

#include "src/base/result.h"
#include "src/model/page_request.h"
#include "src/model/service.h"
#include "src/model/window_handle.h"

namespace tamble {

inline constexpr std::string_view kWindowServiceName = "window";

// The `label` argument of a window command: none, or the label text.
Result<std::optional<std::string>> read_label_argument(std::string_view command, const Body& body);

// The window to act on: the one holding `webview` when `label` is none or
// empty, otherwise the registry's window of that label; "window not found"
// when there is none.
Result<WindowPtr> resolve_command_window(ShellHandle& shell, const WebviewHandle& webview,
                                         const std::optional<std::string>& label);

// Asks the event loop whether the window is maximized; on the main thread
// it is answered at once, from any other thread the caller blocks until it
// is.
Result<bool> query_is_maximized(WindowHandle& window);

// Runs one of the six commands to its end on the calling thread and returns
// its success value as JSON text.
Result<std::string> run_window_command(ShellHandle& shell, std::string_view command, const Body& body,
                                       const WebviewHandle& webview);

// True for the names the service routes: close, hide, minimize,
// toggle_maximize, start_dragging and is_maximized.
bool is_window_command(std::string_view command);

Service make_window_service();

}  // namespace tamble
