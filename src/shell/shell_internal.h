#pragma once
// The built shell's state, shared by the files of the shell layer. Toolkit
// types are allowed here; nothing outside src/shell and src/window includes
// this header.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/glib_ptr.h"
#include "src/bridge/dispatcher.h"
#include "src/model/service_registry.h"
#include "src/model/window_operation.h"
#include "src/shell/shell.h"

namespace tamble {

// Handles to resources that the page's commands create; emptied at exit.
class ResourceTable {
 public:
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<void>> entries_;
};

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
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  ResourceTable resources;
};

class ShellWindow;
class ShellWebview;

struct WebContextEntry {
  GRef<WebKitWebContext> context;
  std::vector<std::string> webview_labels;
  std::vector<std::string> registered_schemes;
};

struct Shell::Impl {
  Shell* shell = nullptr;
  Manifest manifest;
  std::mutex access_control_mutex;  // the lock of manifest.access_control
  ServiceRegistry services;
  std::string invoke_key;
  std::string bridge_script;
  std::function<Result<void>(ShellHandle&)> setup_hook;
  RunCallback run_callback;
  GRef<GtkApplication> application;

  // Registries, guarded by registry_mutex.
  std::mutex registry_mutex;
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<ShellWebview>, std::less<>> webviews;

  // Main thread only.
  std::map<uint64_t, std::unique_ptr<NativeWindow>> natives;
  uint64_t next_window_id = 1;
  bool set_up = false;
  std::optional<int> exit_status;
  ResourceTable app_resources;

  // The web context store: one context per data directory ("" for none).
  std::mutex context_mutex;
  std::map<std::string, WebContextEntry> contexts;

  // Set while the raw-input reader runs: makes it select and forward raw
  // device events.
  std::function<void()> listen_to_raw_input;

  // What the page bridge reads of the shell; filled once the build is done.
  CustomSchemeRegistry custom_schemes;
  DispatchContext dispatch_context;

  // Hands `event` to the services' run-event hooks, then to the run callback.
  void deliver(const RunEvent& event);

  // Carries out an operation at once on the main thread; posts it from any
  // other thread (a close is always posted).
  Result<void> send_to_event_loop(WindowOperation operation);
  // Posts the operation to the main-thread queue; fails once the event loop
  // has ended.
  Result<void> post_to_event_loop(WindowOperation operation);

  // Main thread only, and each asserts it (so do create_window and
  // apply_window_request below).
  // The main thread's handler of a window operation.
  void handle_runtime_message(WindowOperation operation);
  NativeWindow* native(uint64_t id);
  // Tells the window's listeners and the services that a close was
  // requested, then destroys the window.
  void request_close(NativeWindow& window);
  // Called from the window's "destroy": removes it from the registries and
  // asks for the exit when none is left.
  void on_window_destroyed(uint64_t id);
  void emit_window_event(NativeWindow& window, const WindowEvent& event);
};

// A window as the program's logic sees it: every call becomes a window
// operation for the event loop.
class ShellWindow final : public WindowHandle {
 public:
  ShellWindow(Shell::Impl& shell, uint64_t id, std::string label) : shell_(shell), id_(id), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  uint64_t id() const override { return id_; }

  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_decorated() override;
  Result<bool> is_visible() override;
  Result<std::vector<MonitorInfo>> available_monitors() override;

  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> close() override;
  Result<void> set_decorations(bool decorated) override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_size(Size size) override;
  Result<void> set_position(Position position) override;
  Result<void> set_focus() override;
  Result<void> start_dragging() override;
  Result<void> add_event_listener(std::function<void(const WindowEvent&)> listener) override;

 private:
  template <class T>
  Result<T> query(WindowOperation::Kind kind);
  Result<void> action(WindowOperation operation);

  Shell::Impl& shell_;
  uint64_t id_;
  std::string label_;
};

class ShellWebview final : public WebviewHandle {
 public:
  ShellWebview(Shell::Impl& shell, uint64_t window_id, std::string label)
      : shell_(shell), window_id_(window_id), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  WindowPtr window() const override;
  std::optional<std::string> current_url() const override;
  void evaluate_script(std::string script) override;
  uint64_t window_id() const { return window_id_; }
  ResourceTable& resources() { return resources_; }

 private:
  Shell::Impl& shell_;
  uint64_t window_id_;
  std::string label_;
  ResourceTable resources_;
};

// Window creation (src/window): the window of the window system and its web
// view, from a definition.
Result<WindowPtr> create_window(Shell::Impl& shell, const WindowDefinition& definition);

// Starts the colour-scheme watcher and, on X11, the raw-input reader
// (src/window), while the event loop is built.
void start_window_system_watchers(Shell::Impl& shell);

// The window's inner size and outer position in physical pixels.
PhysicalSize native_inner_size(NativeWindow& window);
PhysicalPosition native_outer_position(NativeWindow& window);

// The window layer's handler of the requests that handle_runtime_message
// queues for it (src/shell/window_requests.cpp).
void apply_window_request(Shell::Impl& shell, NativeWindow& window, WindowOperation& operation);

}  // namespace tamble
