#pragma once
// The window system on GTK and WebKitGTK as the files of this folder share
// it: its windows with their web views, its web contexts and the
// application object. Nothing outside src/window includes this header; the
// shell sees the window system through src/shell/window_system.h only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/glib_ptr.h"
#include "src/shell/window_system.h"
#include "src/window/raw_input.h"

namespace tamble {

// A window of the window system and its web view; touched on the main
// thread only.
struct NativeWindow {
  uint64_t id = 0;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK as a toplevel
  GtkWidget* vbox = nullptr;
  // Null once the web view has been destroyed (its page may close it).
  WebKitWebView* webview = nullptr;
  // From "window-state-event".
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;
};

struct WebContextEntry {
  GRef<WebKitWebContext> context;
  std::vector<std::string> webview_labels;
  std::vector<std::string> registered_schemes;
};

class GtkWindowSystem final : public WindowSystem {
 public:
  void start(const Manifest& manifest, WindowSystemClient& shell) override;
  void listen_to_raw_input() override;
  void activate() override;
  Result<void> create_window(const NewWindow& window) override;
  std::optional<QueryAnswer> answer(uint64_t window_id, WindowOperation::Kind query) override;
  void apply(uint64_t window_id, const WindowOperation& operation) override;
  void evaluate_script(uint64_t window_id, const std::string& script) override;
  std::optional<std::string> current_url(uint64_t window_id) override;
  void finish_scheme_request(SchemeRequest& held, const IpcHttpReply& reply) override;

  // The window `id`, or null once it is gone. Main thread only, and asserts
  // it.
  NativeWindow* native(uint64_t id);

  // Set by start().
  const Manifest* manifest = nullptr;
  WindowSystemClient* client = nullptr;
  GRef<GtkApplication> application;
  std::shared_ptr<RawInputReader> raw_input;

  // Main thread only.
  std::map<uint64_t, std::unique_ptr<NativeWindow>> natives;

  // The web context store: one context per data directory ("" for none).
  std::mutex context_mutex;
  std::map<std::string, WebContextEntry> contexts;
};

// The window's inner size and outer position in physical pixels.
PhysicalSize native_inner_size(NativeWindow& window);
PhysicalPosition native_outer_position(NativeWindow& window);

}  // namespace tamble
