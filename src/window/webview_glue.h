#pragma once
// The web view of a window: its context, settings, signals, schemes and
// page scripts.

#include <optional>
#include <string>
#include <vector>

#include "src/window/native_window.h"

namespace tamble {

// Makes the web view of `window` in the web context of `data_directory`
// (made on first use), with `scripts` in injection order, and starts
// loading `location`.
Result<void> create_webview(GtkWindowSystem& system, NativeWindow& window, const WindowDefinition& definition,
                            const std::optional<std::string>& data_directory, const Url& location,
                            const std::vector<UserScript>& scripts);

}  // namespace tamble
