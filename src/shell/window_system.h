#pragma once
// The one interface between the shell and the window system: the shell
// creates windows, carries window operations out, answers queries, runs
// scripts and hands the bridge's replies back through `WindowSystem`; the
// window system tells the shell what happens through `WindowSystemClient`.
// Windows are named by the shell's identifiers; what the window system keeps
// of a window and its web view is its own and never seen here. Every call,
// both ways, is made on the event loop's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "src/base/result.h"
#include "src/base/url.h"
#include "src/bridge/ipc_reply.h"
#include "src/bridge/ipc_request.h"
#include "src/bridge/page_scripts.h"
#include "src/bridge/post_message.h"
#include "src/model/window_operation.h"

namespace tamble {

// A request of the bridge's scheme, held by the window system until it is
// finished; opaque to the shell.
struct SchemeRequest;

// A window to create, with its web view.
struct NewWindow {
  uint64_t id = 0;
  const WindowDefinition* definition = nullptr;
  Url location;
  // Where the web engine keeps the site's data; none keeps it in memory.
  std::optional<std::string> data_directory;
  // The page scripts, in injection order.
  std::vector<UserScript> scripts;
};

class WindowSystemClient {
 public:
  virtual ~WindowSystemClient() = default;

  // An event of window `window_id`. A kCloseRequested asks the shell to
  // close the window; a kDestroyed tells that the window is gone, and no
  // call for it reaches the window system's data any more.
  virtual void on_window_event(uint64_t window_id, const WindowEvent& event) = 0;
  // A raw device event, once the reader listens.
  virtual void on_raw_input() = 0;
  // A request of the bridge's scheme from the web view `webview_label`. The
  // shell answers it with finish_scheme_request, or drops it unanswered.
  virtual void on_scheme_request(const std::string& webview_label, IpcHttpRequest request,
                                 std::shared_ptr<SchemeRequest> held) = 0;
  // A text the page posted on the script-message channel; `page_address` is
  // the web view's current address.
  virtual void on_script_message(const std::string& webview_label, const PostedText& text,
                                 std::optional<std::string> page_address) = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Starts the toolkit, with the program's name as its only argument (ends
  // the process when there is no display), makes the application object and
  // starts the desktop's watchers. Called once, while the event loop is
  // built; `manifest` and `client` outlive the window system.
  virtual void start(const Manifest& manifest, WindowSystemClient& client) = 0;
  // Lets the raw-input reader take events from the window system; called
  // once the services are set up, when one of them listens.
  virtual void listen_to_raw_input() = 0;
  // Called once, as the event loop starts to run.
  virtual void activate() = 0;

  // Makes the window and its web view and starts loading the location; a
  // window whose web view cannot be made is destroyed again.
  virtual Result<void> create_window(const NewWindow& window) = 0;
  // The answer to a query; none for a window the window system does not
  // know.
  virtual std::optional<QueryAnswer> answer(uint64_t window_id, WindowOperation::Kind query) = 0;
  // Carries out an action other than adding an event listener, which the
  // shell keeps. A close destroys the window. Does nothing for a window the
  // window system does not know.
  virtual void apply(uint64_t window_id, const WindowOperation& action) = 0;

  // Runs `script` in the top frame of the window's web view, if it has one.
  virtual void evaluate_script(uint64_t window_id, const std::string& script) = 0;
  // The address the window's web view shows; none while it has none or is
  // gone.
  virtual std::optional<std::string> current_url(uint64_t window_id) = 0;
  // Hands `reply` to the page and lets the request go.
  virtual void finish_scheme_request(SchemeRequest& request, const IpcHttpReply& reply) = 0;
};

}  // namespace tamble
