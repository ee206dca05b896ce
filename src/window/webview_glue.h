#pragma once
// The web view of a window: its context, settings, signals, schemes and
// page scripts. Shell layer only.

#include <optional>
#include <string>
#include <vector>

#include "src/shell/shell_internal.h"

namespace tamble {

struct PreparedScript {
  std::string source;
  bool top_frame_only = true;
};

// What prepare_webview assembles for a web view about to be created.
struct WebviewPreparation {
  std::vector<std::string> schemes;  // the app scheme first, then "ipc"
  std::vector<PreparedScript> scripts;
};

WebviewPreparation prepare_webview(Shell::Impl& shell, const std::string& label);

// The web context for a data directory, made on first use.
WebKitWebContext* open_web_context(Shell::Impl& shell, const std::optional<std::string>& data_directory,
                                   bool* automation_allowed);

Result<void> create_webview(Shell::Impl& shell, NativeWindow& window, const WindowDefinition& definition,
                            const std::optional<std::string>& data_directory, const Url& location,
                            WebviewPreparation preparation);

// The colour-scheme watcher and the raw-input reader.
void start_desktop_watchers(Shell::Impl& shell);

}  // namespace tamble
