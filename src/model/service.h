#pragma once
// Services: the named units the shell carries through its life, with their
// four hooks, and the view of the shell they get.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/access_control.h"
#include "src/base/result.h"
#include "src/model/page_request.h"
#include "src/model/window_handle.h"

namespace tamble {

struct Manifest;
class ThreadPool;

// The web view that sent a page request.
class WebviewHandle {
 public:
  virtual ~WebviewHandle() = default;
  virtual const std::string& label() const = 0;
  // The window that holds the web view, or null once it is gone.
  virtual WindowPtr window() const = 0;
  // The page's current address, if any.
  virtual std::optional<std::string> current_url() const = 0;
  // Runs `script` in the page's top frame. Safe from any thread: the script
  // is handed to the event loop's thread.
  virtual void evaluate_script(std::string script) = 0;
  // Where the custom-scheme road keeps the web view's last Origin; none
  // where nothing is kept.
  virtual OriginCache* origin_cache() { return nullptr; }
};
using WebviewPtr = std::shared_ptr<WebviewHandle>;

struct RunEvent {
  enum class Kind { kReady, kExitRequested, kExit, kWindowEvent, kHousekeeping, kRawInput };
  Kind kind = Kind::kHousekeeping;
  // kExitRequested: the requested exit code, if any, and the way to keep the
  // loop running.
  std::optional<int> exit_code;
  std::function<void()> prevent_exit;
  // kWindowEvent
  std::string window_label;
  WindowEvent window_event;
};

// One page command addressed to a service: "plugin:NAME|COMMAND".
struct Invocation {
  std::string command;       // the command's name within the service
  std::string full_command;  // the command's full text, as the page sent it
  Body body;
  Headers headers;
  WebviewPtr webview;
  uint32_t callback = 0;
  uint32_t error = 0;
  Responder responder;

  // Answers the page once; later calls do nothing.
  void resolve_json(std::string json_text);
  void resolve_bytes(Bytes bytes);
  void reject(std::string_view message);
  void respond(Outcome outcome);
};

// The shell as services and the bridge see it.
class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  virtual const Manifest& manifest() const = 0;
  virtual ThreadPool& runtime() = 0;
  // The window registry.
  virtual WindowPtr window_by_label(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  // The web-view registry.
  virtual WebviewPtr webview_by_label(std::string_view label) = 0;
  virtual std::vector<WebviewPtr> webviews() = 0;
  // Empties the resource tables of the application, every window and every
  // web view.
  virtual void clear_resource_tables() = 0;
};

struct Service {
  std::string name;
  // Once, during the build; gets the service's configuration (empty here).
  std::function<Result<void>(ShellHandle&, const nlohmann::json&)> setup;
  // For every window, while it is created.
  std::function<void(ShellHandle&, const WindowPtr&)> window_ready;
  // For every run event, in list order.
  std::function<void(ShellHandle&, const RunEvent&)> run_event;
  // Page commands addressed to the service. Returns whether it serves the
  // command; a served command answers through the invocation, now or later.
  std::function<bool(ShellHandle&, Invocation&)> route;
  // Scripts the service adds to every page, in order.
  struct PageScript {
    std::string_view source;
    bool top_frame_only = true;
  };
  std::vector<PageScript> page_scripts;
  // Whether the run-event hook wants raw device events (kRawInput). Unless a
  // service does, the raw-input reader takes none from the window system.
  bool listens_to_raw_input = false;

  bool initialized = false;
};

}  // namespace tamble
