#pragma once
// The window shell: its builder, the built shell and the event loop. The
// shell holds the registries and runs the loop; it reaches the windows only
// through the window system it is built with (src/shell/window_system.h).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "src/base/result.h"
#include "src/model/service.h"
#include "src/shell/window_system.h"

namespace tamble {

class Shell;

using RunCallback = std::function<void(ShellHandle&, const RunEvent&)>;

// What the entry point assembles before the build. Every field not set keeps
// the shell's default.
struct ShellBuilder {
  // The window system the shell runs on; required.
  std::unique_ptr<WindowSystem> window_system;
  std::string invoke_key;
  std::string bridge_script;
  // The entry point's services, in registration order.
  std::vector<Service> services;
  // The configuration's set-up hook, run at the ready event.
  std::function<Result<void>(ShellHandle&)> setup_hook;

  // Removes a service of the same name, then appends `service`. "core" and
  // the shell's own name are refused: fatal, "valid plugin".
  ShellBuilder& register_plugin(Service service);

  // For tests: replaces the built-in services.
  std::function<std::vector<Service>()> builtin_services_for_testing;
};

// The shell's built-in services, in registration order.
std::vector<Service> builtin_services();

// Takes the event loop's context, starts the window system, registers the
// built-in services and sets the entry point's services up. A second
// instance ends the process inside the single-instance guard's set-up.
Result<std::unique_ptr<Shell>> build_shell(ShellBuilder builder, Manifest manifest);

// Runs the event loop on the calling thread until it is told to exit, and
// ends the process with its status.
[[noreturn]] void run_event_loop(std::unique_ptr<Shell> shell, RunCallback run_callback);

class Shell final : public ShellHandle {
 public:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  ~Shell() override;

  const Manifest& manifest() const override;
  ThreadPool& runtime() override;
  WindowPtr window_by_label(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  WebviewPtr webview_by_label(std::string_view label) override;
  std::vector<WebviewPtr> webviews() override;
  void clear_resource_tables() override;

  // Creates a window and its web view from `definition`, registers both and
  // runs the services' window-ready hooks. Main thread only, and asserts it.
  Result<WindowPtr> create_window(const WindowDefinition& definition);

  // For tests: how many event listeners window `window_id` has; main thread
  // only.
  size_t event_listener_count_for_testing(uint64_t window_id);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamble
