/*
 * Builds the shell from its builder and manifest, runs the GLib main loop on the main thread, and
 * keeps the window and web-view registries that services and the page bridge read. Each call on a
 * window handle becomes a WindowOperation. Impl::send_to_event_loop either handles it at once on
 * the main thread or posts it there, and a query then blocks on a one-shot reply. Impl also
 * receives the window system's callbacks. A window event goes to the window's listeners and then,
 * as a run event, to the services and the run callback. The loss of the last window requests the
 * exit, and page requests go to the bridge's dispatch context. build_shell must finish before
 * run_event_loop, which creates the start-up windows, delivers kReady, loops until exit_status is
 * set, then delivers kExit and ends the process.
 */
#include "src/shell/shell.h"

#include <glib.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "src/base/fatal.h"
#include "src/base/main_thread.h"
#include "src/base/thread_pool.h"
#include "src/bridge/builtin_page_services.h"
#include "src/bridge/channel.h"
#include "src/bridge/dispatcher.h"
#include "src/bridge/post_message.h"
#include "src/bridge/window_commands.h"
#include "src/model/protocol.h"
#include "src/model/service_registry.h"
#include "src/model/window_location.h"

namespace tamble {

// ---- builder ---------------------------------------------------------------

ShellBuilder& ShellBuilder::register_plugin(Service service) {
  // Same rules as ServiceRegistry::register_plugin, applied to the builder's plain list before any
  // registry exists.
  if (is_reserved_service_name(service.name)) fatal("valid plugin");
  std::erase_if(services, [&](const Service& s) { return s.name == service.name; });
  services.push_back(std::move(service));
  return *this;
}

// ---- the shell's state -----------------------------------------------------

namespace {

// Handles to resources that the page's commands create; emptied at exit.
class ResourceTable {
 public:
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  // The shared_ptr<void> keeps each resource's own deleter, so dropping an entry or clearing the
  // table destroys the resource correctly whatever its type.
  std::map<uint32_t, std::shared_ptr<void>> entries_;
};

}  // namespace

class ShellWindow;
class ShellWebview;

// Holds all of the shell's state and is the window system's client. Shell forwards to it, and
// every ShellWindow and ShellWebview keeps a reference to it, so it has to outlive them;
// run_event_loop never destroys it.
struct Shell::Impl final : WindowSystemClient {
  Shell* shell = nullptr;
  std::unique_ptr<WindowSystem> window_system;
  Manifest manifest;
  std::mutex access_control_mutex;  // the lock of manifest.access_control
  ServiceRegistry services;
  std::string invoke_key;
  std::string bridge_script;
  // Runs once in handle_ready, after the start-up windows exist and the asset store is set up. A
  // failure is fatal.
  std::function<Result<void>(ShellHandle&)> setup_hook;
  // Set by run_event_loop. deliver skips it while it is empty, as it is during the build.
  RunCallback run_callback;

  // Registries, guarded by registry_mutex.
  std::mutex registry_mutex;
  // std::less<> lets find take a string_view label without building a std::string.
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<ShellWebview>, std::less<>> webviews;

  // What the event loop keeps of a window while the window system holds it;
  // from its creation until its destruction, registered or not.
  struct WindowRecord {
    std::string label;
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    ResourceTable resources;
  };

  // Main thread only.
  std::map<uint64_t, std::unique_ptr<WindowRecord>> records;
  // Starts at 1 and is only ever incremented, so no id is handed out twice within a run.
  uint64_t next_window_id = 1;
  // Empty while the loop runs. It is set to 0 when the last window goes and no hook prevents the
  // exit, and the loop in run_event_loop stops once it has a value.
  std::optional<int> exit_status;
  ResourceTable app_resources;

  // What the page bridge reads of the shell; filled once the build is done.
  CustomSchemeRegistry custom_schemes;
  KeyMismatchLog key_mismatches;
  // Filled in step 3 of build_shell with pointers into this Impl; the bridge reaches the shell
  // only through it.
  DispatchContext dispatch_context;

  // Hands `event` to the services' run-event hooks, then to the run callback.
  void deliver(const RunEvent& event);

  // Carries out an operation at once on the main thread; posts it from any
  // other thread (a close is always posted).
  Result<void> send_to_event_loop(WindowOperation operation);
  // Posts the operation to the main-thread queue; fails once the event loop
  // has ended.
  Result<void> post_to_event_loop(WindowOperation operation);

  // Main thread only, and each asserts it.
  // The main thread's handler of a window operation.
  void handle_runtime_message(WindowOperation operation);
  Result<WindowPtr> create_window(const WindowDefinition& definition);
  WindowRecord* record(uint64_t id);
  // Tells the window's listeners and the services that a close was
  // requested, then has the window destroyed.
  void request_close(uint64_t id);
  // The window is gone: removes it from the registries and asks for the
  // exit when none is left.
  void on_window_destroyed(uint64_t id);
  void emit_window_event(WindowRecord& window, const WindowEvent& event);

  // What the window system tells.
  void on_window_event(uint64_t window_id, const WindowEvent& event) override;
  void on_raw_input() override;
  void on_scheme_request(const std::string& webview_label, IpcHttpRequest request,
                         std::shared_ptr<SchemeRequest> held) override;
  void on_script_message(const std::string& webview_label, const PostedText& text,
                         std::optional<std::string> page_address) override;
};

// A window as the program's logic sees it: every call becomes a window
// operation for the event loop.
class ShellWindow final : public WindowHandle {
 public:
  // Keeps only the window's id. Once the window is gone, handle_runtime_message drops its
  // operations, actions still return ok, and queries fail with kReceiveFailed.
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
  // Tied to its window by id. window() looks the window up again in the registry on every call.
  ShellWebview(Shell::Impl& shell, uint64_t window_id, std::string label)
      : shell_(shell), window_id_(window_id), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  WindowPtr window() const override;
  std::optional<std::string> current_url() const override;
  void evaluate_script(std::string script) override;
  OriginCache* origin_cache() override { return &origin_cache_; }
  uint64_t window_id() const { return window_id_; }
  ResourceTable& resources() { return resources_; }

 private:
  Shell::Impl& shell_;
  uint64_t window_id_;
  std::string label_;
  ResourceTable resources_;
  OriginCache origin_cache_;
};

// Services always see an event before the run callback does, in registry order.
void Shell::Impl::deliver(const RunEvent& event) {
  services.dispatch_run_event(*shell, event);
  if (run_callback) run_callback(*shell, event);
}

Result<void> Shell::Impl::post_to_event_loop(WindowOperation operation) {
  // Boxed, as the queue's tasks are copyable and a query's reply channel is not.
  auto boxed = std::make_shared<WindowOperation>(std::move(operation));
  // If post_to_main_thread refuses the task, for example after the queue has closed, the result is
  // kSendFailed.
  if (!post_to_main_thread([this, boxed] { handle_runtime_message(std::move(*boxed)); }))
    return runtime_error(kSendFailed);
  return ok();
}

Result<void> Shell::Impl::send_to_event_loop(WindowOperation operation) {
  // A close is posted even from the main thread, so it runs on a later turn of the loop, after the
  // caller has returned.
  if (is_main_thread() && operation.kind != WindowOperation::Kind::kClose) {
    // A query handled here sends its answer before query() starts waiting, so the wait returns at
    // once.
    handle_runtime_message(std::move(operation));
    return ok();
  }
  return post_to_event_loop(std::move(operation));
}

Shell::Impl::WindowRecord* Shell::Impl::record(uint64_t id) {
  assert_main_thread();
  auto it = records.find(id);
  return it == records.end() ? nullptr : it->second.get();
}

void Shell::Impl::handle_runtime_message(WindowOperation operation) {
  assert_main_thread();
  // Returns null for an id the loop no longer knows, for example after on_window_destroyed removed
  // it.
  WindowRecord* window = record(operation.window_id);
  // An operation for a window the loop no longer knows is dropped; a query's
  // reply channel closes unanswered.
  if (!window) return;
  if (operation.is_query()) {
    // A null answer leaves the reply unsent. Its channel then closes with the operation, and the
    // waiting query gets kReceiveFailed.
    std::optional<QueryAnswer> answer = window_system->answer(operation.window_id, operation.kind);
    if (answer && operation.reply) operation.reply->send(std::move(*answer));
    return;
  }
  switch (operation.kind) {
    case WindowOperation::Kind::kAddEventListener:
      // Listeners are kept in the record rather than in the window system, so they end with the
      // record when the window is destroyed.
      window->listeners.push_back(std::move(operation.listener));
      break;
    case WindowOperation::Kind::kClose:
      // A close goes through request_close, so listeners and services see kCloseRequested before
      // the window system closes the window.
      request_close(operation.window_id);
      break;
    default:
      // Every other action is left to the window system, which reads the payload field that
      // matches the kind.
      window_system->apply(operation.window_id, operation);
      break;
  }
}

void Shell::Impl::emit_window_event(WindowRecord& window, const WindowEvent& event) {
  assert_main_thread();
  // Copy: a listener may add another.
  auto listeners = window.listeners;
  for (auto& listener : listeners) listener(event);
  // Listeners run first; the services and the run callback then get the same event as
  // kWindowEvent, carrying the window's label.
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::kWindowEvent;
  run_event.window_label = window.label;
  run_event.window_event = event;
  deliver(run_event);
}

void Shell::Impl::request_close(uint64_t id) {
  assert_main_thread();
  WindowRecord* window = record(id);
  if (!window) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::kCloseRequested;
  emit_window_event(*window, event);
  // Nothing in this program prevents a close.
  window_system->apply(id, {.kind = WindowOperation::Kind::kClose, .window_id = id});
}

void Shell::Impl::on_window_destroyed(uint64_t id) {
  assert_main_thread();
  auto it = records.find(id);
  if (it == records.end()) return;
  // The record leaves the map before the listeners run, so they see this window as unknown to the
  // loop. The local unique_ptr keeps the record alive until the function ends.
  std::unique_ptr<WindowRecord> window = std::move(it->second);
  records.erase(it);
  bool none_left = false;
  {
    std::lock_guard lock(registry_mutex);
    windows.erase(window->label);
    // Web views are matched by window id, so every web view the window held is removed.
    std::erase_if(webviews, [&](const auto& entry) { return entry.second->window_id() == id; });
    // Read under the same lock as the erasures, so the check reflects the state that was just
    // left.
    none_left = windows.empty();
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::kDestroyed;
  emit_window_event(*window, event);
  if (!none_left) return;
  bool prevented = false;
  RunEvent exit_requested;
  exit_requested.kind = RunEvent::Kind::kExitRequested;
  // The hook captures a local variable by reference, so prevent_exit only has an effect while
  // deliver is running.
  exit_requested.prevent_exit = [&prevented] { prevented = true; };
  deliver(exit_requested);
  // With exit_status set, the loop in run_event_loop stops after the current turn.
  if (!prevented) exit_status = 0;
}

Result<WindowPtr> Shell::Impl::create_window(const WindowDefinition& definition) {
  assert_main_thread();
  std::string label(definition.label);
  // 1. The label.
  if (!is_valid_window_label(label)) return make_error(std::string(kInvalidLabelMessage), "Label");
  {
    std::lock_guard lock(registry_mutex);
    // A label counts as taken when either registry holds it.
    if (webviews.contains(label) || windows.contains(label)) return make_error(duplicate_label_message(label), "Label");
  }
  // 2. The location.
  Result<Url> location =
      resolve_window_location(definition.location, manifest.configuration.build_settings.front_end_location);
  if (!location.ok()) return location.error();
  // The id stays 0 until step 5 assigns one.
  NewWindow window{.id = 0, .definition = &definition, .location = std::move(location).value()};
  // 3. The page scripts: the page object of the script-message channel
  // first, then the bridge's and the services'.
  window.scripts.push_back({std::string(ipc_object_script()), true});
  PageScriptInputs inputs;
  inputs.bridge_script = bridge_script;
  inputs.window_label = label;
  // The web view uses the window's label as its own.
  inputs.webview_label = label;
  inputs.service_scripts = services.page_scripts();
  if (manifest.configuration.app_settings.global_page_api) inputs.page_api_scripts = manifest.page_api_scripts;
  for (UserScript& script : assemble_page_scripts(inputs)) window.scripts.push_back(std::move(script));
  // 4. The data directory.
  if (definition.data_directory) {
    // An explicit directory in the definition wins. Otherwise the data home plus the app
    // identifier is used, or no directory when no data home is found.
    window.data_directory = std::string(*definition.data_directory);
  } else {
    window.data_directory =
        web_data_directory(manifest.configuration.app_identifier, DirectoryEnvironment::from_process());
  }
  // A failure here returns before any id is used up or any record is made.
  if (window.data_directory) {
    Result<void> created = create_data_directory(*window.data_directory);
    if (!created.ok()) return created.error();
  }
  // 5. The window, then its web view.
  window.id = next_window_id++;
  auto record = std::make_unique<WindowRecord>();
  record->label = label;
  // The record exists before the window system creates the window, so on_window_event can find it
  // for any event sent during creation.
  records.emplace(window.id, std::move(record));
  Result<void> made = window_system->create_window(window);
  if (!made.ok()) {
    // The record is removed again on failure, but the id stays used.
    records.erase(window.id);
    return made.error();
  }
  // 6. The registries and the services' window-ready hooks.
  auto handle = std::make_shared<ShellWindow>(*this, window.id, label);
  {
    std::lock_guard lock(registry_mutex);
    windows.emplace(label, handle);
  }
  // The window-ready hooks run after the window is registered but before its web view is, so
  // during them webview_by_label finds nothing for this label.
  services.run_window_ready(*shell, handle);
  {
    std::lock_guard lock(registry_mutex);
    webviews.emplace(label, std::make_shared<ShellWebview>(*this, window.id, label));
  }
  return WindowPtr(handle);
}

void Shell::Impl::on_window_event(uint64_t window_id, const WindowEvent& event) {
  assert_main_thread();
  switch (event.kind) {
    case WindowEvent::Kind::kCloseRequested:
      // A close requested by the window system takes the same path as a close() call.
      request_close(window_id);
      break;
    case WindowEvent::Kind::kDestroyed:
      on_window_destroyed(window_id);
      break;
    default:
      // Events for a window without a record are dropped.
      if (WindowRecord* window = record(window_id)) emit_window_event(*window, event);
      break;
  }
}

void Shell::Impl::on_raw_input() {
  // Raw input events reach the services as run events, once a service
  // listens to them; none of this program's does.
  RunEvent event;
  event.kind = RunEvent::Kind::kRawInput;
  deliver(event);
}

void Shell::Impl::on_scheme_request(const std::string& webview_label, IpcHttpRequest request,
                                    std::shared_ptr<SchemeRequest> held) {
  // A reply made on the main thread is handed over at once; one from a
  // worker is posted to the main thread, where the web engine's objects
  // live, and dropped once the event loop has ended. A request that gets no
  // reply (a wrong key) is let go unanswered.
  handle_ipc_scheme_request(
      dispatch_context, webview_label, std::move(request), [this, held = std::move(held)](IpcHttpReply reply) {
        // The reply callback may be called on a worker thread. held keeps the engine's request
        // alive until finish_scheme_request runs.
        if (is_main_thread()) {
          window_system->finish_scheme_request(*held, reply);
          return;
        }
        post_to_main_thread(
            [this, held, reply = std::move(reply)] { window_system->finish_scheme_request(*held, reply); });
      });
}

void Shell::Impl::on_script_message(const std::string& webview_label, const PostedText& text,
                                    std::optional<std::string> page_address) {
  handle_ipc_post_message(dispatch_context, webview_label, text, std::move(page_address));
}

// ---- the shell as services see it -------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->shell = this; }
Shell::~Shell() = default;

const Manifest& Shell::manifest() const { return impl_->manifest; }
// The process-wide shared pool, not a pool owned by this shell.
ThreadPool& Shell::runtime() { return ThreadPool::shared(); }

WindowPtr Shell::window_by_label(std::string_view label) {
  std::lock_guard lock(impl_->registry_mutex);
  auto it = impl_->windows.find(label);
  // Null when no registered window has the label, for example after it was destroyed.
  return it == impl_->windows.end() ? nullptr : it->second;
}

std::vector<WindowPtr> Shell::windows() {
  std::lock_guard lock(impl_->registry_mutex);
  std::vector<WindowPtr> out;
  for (auto& [label, window] : impl_->windows) out.push_back(window);
  return out;
}

WebviewPtr Shell::webview_by_label(std::string_view label) {
  std::lock_guard lock(impl_->registry_mutex);
  auto it = impl_->webviews.find(label);
  return it == impl_->webviews.end() ? nullptr : it->second;
}

std::vector<WebviewPtr> Shell::webviews() {
  std::lock_guard lock(impl_->registry_mutex);
  std::vector<WebviewPtr> out;
  for (auto& [label, webview] : impl_->webviews) out.push_back(webview);
  return out;
}

void Shell::clear_resource_tables() {
  impl_->app_resources.clear();
  // The web views are copied out under the lock, so their tables are cleared without holding it.
  std::vector<std::shared_ptr<ShellWebview>> webviews;
  {
    std::lock_guard lock(impl_->registry_mutex);
    for (auto& [label, webview] : impl_->webviews) webviews.push_back(webview);
  }
  // Window records may be touched only on the main thread, so a call from another thread leaves
  // the window tables as they are.
  if (is_main_thread())
    for (auto& [id, window] : impl_->records) window->resources.clear();
  for (auto& webview : webviews) webview->resources().clear();
}

Result<WindowPtr> Shell::create_window(const WindowDefinition& definition) { return impl_->create_window(definition); }

size_t Shell::event_listener_count_for_testing(uint64_t window_id) {
  // Reads a main-thread-only record; record() asserts the thread.
  Impl::WindowRecord* window = impl_->record(window_id);
  return window ? window->listeners.size() : 0;
}

// ---- windows and web views as the logic sees them ----------------------------

template <class T>
Result<T> ShellWindow::query(WindowOperation::Kind kind) {
  // The sender is boxed into the operation and the receiver stays here. The operation is sent,
  // then this thread blocks on the receiver until an answer arrives or the channel closes.
  auto [sender, receiver] = OneShot<QueryAnswer>::make();
  WindowOperation operation{.kind = kind, .window_id = id_};
  operation.reply = std::make_unique<OneShot<QueryAnswer>::Sender>(std::move(sender));
  Result<void> sent = shell_.send_to_event_loop(std::move(operation));
  if (!sent.ok()) return sent.error();
  std::optional<QueryAnswer> answer = receiver.wait();
  // A reply that was dropped and an answer of the wrong alternative both become kReceiveFailed.
  if (!answer || !std::holds_alternative<T>(*answer)) return runtime_error(kReceiveFailed);
  return std::get<T>(std::move(*answer));
}

Result<void> ShellWindow::action(WindowOperation operation) {
  // Every action goes through send_to_event_loop, so on the main thread it takes effect before the
  // call returns.
  operation.window_id = id_;
  return shell_.send_to_event_loop(std::move(operation));
}

using Kind = WindowOperation::Kind;

Result<PhysicalSize> ShellWindow::inner_size() { return query<PhysicalSize>(Kind::kInnerSize); }
Result<PhysicalPosition> ShellWindow::outer_position() { return query<PhysicalPosition>(Kind::kOuterPosition); }
Result<bool> ShellWindow::is_fullscreen() { return query<bool>(Kind::kIsFullscreen); }
Result<bool> ShellWindow::is_minimized() { return query<bool>(Kind::kIsMinimized); }
Result<bool> ShellWindow::is_maximized() { return query<bool>(Kind::kIsMaximized); }
Result<bool> ShellWindow::is_decorated() { return query<bool>(Kind::kIsDecorated); }
Result<bool> ShellWindow::is_visible() { return query<bool>(Kind::kIsVisible); }
Result<std::vector<MonitorInfo>> ShellWindow::available_monitors() {
  return query<std::vector<MonitorInfo>>(Kind::kMonitors);
}

Result<void> ShellWindow::maximize() { return action({.kind = Kind::kMaximize}); }
Result<void> ShellWindow::unmaximize() { return action({.kind = Kind::kUnmaximize}); }
Result<void> ShellWindow::minimize() { return action({.kind = Kind::kMinimize}); }
Result<void> ShellWindow::unminimize() { return action({.kind = Kind::kUnminimize}); }
Result<void> ShellWindow::show() { return action({.kind = Kind::kShow}); }
Result<void> ShellWindow::hide() { return action({.kind = Kind::kHide}); }
// Skips send_to_event_loop and posts directly. Even on the main thread, the close waits for a
// later turn of the loop.
Result<void> ShellWindow::close() { return shell_.post_to_event_loop({.kind = Kind::kClose, .window_id = id_}); }
Result<void> ShellWindow::set_decorations(bool decorated) {
  return action({.kind = Kind::kSetDecorations, .flag = decorated});
}
Result<void> ShellWindow::set_fullscreen(bool fullscreen) {
  return action({.kind = Kind::kSetFullscreen, .flag = fullscreen});
}
Result<void> ShellWindow::set_size(Size size) { return action({.kind = Kind::kSetSize, .size = size}); }
Result<void> ShellWindow::set_position(Position position) {
  return action({.kind = Kind::kSetPosition, .position = position});
}
Result<void> ShellWindow::set_focus() { return action({.kind = Kind::kSetFocus}); }
Result<void> ShellWindow::start_dragging() { return action({.kind = Kind::kStartDragging}); }
Result<void> ShellWindow::add_event_listener(std::function<void(const WindowEvent&)> listener) {
  return action({.kind = Kind::kAddEventListener, .listener = std::move(listener)});
}

// A linear scan under the registry lock. Returns null once the window has left the registry.
WindowPtr ShellWebview::window() const {
  std::lock_guard lock(shell_.registry_mutex);
  for (auto& [label, window] : shell_.windows)
    if (window->id() == window_id_) return window;
  return nullptr;
}

std::optional<std::string> ShellWebview::current_url() const {
  // Off the main thread there is no answer; no query is posted.
  if (!is_main_thread()) return std::nullopt;
  return shell_.window_system->current_url(window_id_);
}

void ShellWebview::evaluate_script(std::string script) {
  Shell::Impl* shell = &shell_;
  uint64_t id = window_id_;
  // Captures the Impl pointer and the id rather than this web view, so the posted task does not
  // depend on the ShellWebview still existing.
  run_on_main_thread([shell, id, script = std::move(script)] { shell->window_system->evaluate_script(id, script); });
}

// ---- build -----------------------------------------------------------------

namespace {

// A service with a name and no hooks. It holds its place in the list and its name.
Service named_service(std::string name) {
  Service service;
  service.name = std::move(name);
  return service;
}

}  // namespace

std::vector<Service> builtin_services() {
  std::vector<Service> services;
  services.push_back(make_path_service());
  services.push_back(make_event_service());
  services.push_back(make_window_service());
  // These names become hookless entries in the list.
  for (const char* name : {"webview", "app", "resources", "image", "menu"}) services.push_back(named_service(name));
  services.push_back(make_channel_service());
  return services;
}

Result<std::unique_ptr<Shell>> build_shell(ShellBuilder builder, Manifest manifest) {
  if (!builder.window_system) fatal("the shell was built without a window system");
  auto impl = std::make_unique<Shell::Impl>();
  impl->window_system = std::move(builder.window_system);
  impl->manifest = std::move(manifest);
  impl->invoke_key = std::move(builder.invoke_key);
  impl->bridge_script = std::move(builder.bridge_script);
  impl->setup_hook = std::move(builder.setup_hook);

  // 1. The event loop's context, held by this thread while the build runs.
  GMainContext* context = g_main_context_default();
  // This thread holds the default context while the build runs, including the window system's
  // start and the set-up hooks. It is released after step 5.
  if (!g_main_context_acquire(context))
    fatal("Failed to initialize gtk backend!: the GUI main context is owned by another thread");

  // 2. The window system, its application object and the desktop's
  // watchers.
  impl->window_system->start(impl->manifest, *impl);

  // 3. The managers, with the configuration's services.
  auto shell = std::make_unique<Shell>(std::move(impl));
  Shell::Impl& state = shell->impl();
  DispatchContext& bridge = state.dispatch_context;
  // The dispatch context points into Impl, which the Shell owns and run_event_loop never frees.
  bridge.shell = shell.get();
  bridge.invoke_key = state.invoke_key;
  bridge.front_end_location = state.manifest.configuration.build_settings.front_end_location;
  bridge.app_scheme = std::string(protocol::kAppScheme);
  bridge.custom_schemes = &state.custom_schemes;
  bridge.key_mismatches = &state.key_mismatches;
  bridge.tables = &state.manifest.access_control;
  bridge.tables_mutex = &state.access_control_mutex;
  bridge.services = &state.services;
  // Builder services are only registered here; their set-up hooks wait until step 5, after the
  // built-ins.
  for (Service& service : builder.services) state.services.register_plugin(std::move(service));

  // 4. The built-in services, each set up as it is registered.
  std::vector<Service> builtins =
      builder.builtin_services_for_testing ? builder.builtin_services_for_testing() : builtin_services();
  static const nlohmann::json kNoConfiguration = nlohmann::json::object();
  for (Service& service : builtins) {
    // A builder service with the same name as a built-in is replaced here, because registering
    // removes the earlier entry.
    Result<void> result = state.services.register_and_initialize(*shell, std::move(service), kNoConfiguration);
    if (!result.ok()) return result.error();
  }

  // 5. The entry point's services, in list order.
  Result<void> initialized = state.services.initialize_all(*shell, state.manifest.configuration.plugin_configuration);
  // The first failing set-up hook stops the build, and its error is returned as the build's
  // result.
  if (!initialized.ok()) return initialized.error();
  // Raw input is requested from the window system only when a service wants it. The check runs
  // after every set-up hook, so a hook may still change the flag.
  if (state.services.listens_to_raw_input()) state.window_system->listen_to_raw_input();
  g_main_context_release(context);
  return shell;
}

// ---- run -------------------------------------------------------------------

namespace {

// Runs on the first turn of the loop. It creates the start-up windows in manifest order, sets up
// the asset store, runs the setup hook, then delivers kReady. Any failure ends the process.
void handle_ready(Shell& shell) {
  Shell::Impl& impl = shell.impl();
  for (const WindowDefinition& definition : impl.manifest.configuration.app_settings.window_definitions) {
    if (!definition.create_at_start) continue;
    Result<WindowPtr> window = impl.create_window(definition);
    // The first window that fails ends the process, even when earlier windows were already
    // created.
    if (!window.ok()) fatal("Failed to setup app: " + window.error().message);
  }
  impl.manifest.asset_store.setup();
  if (impl.setup_hook) {
    Result<void> result = impl.setup_hook(shell);
    if (!result.ok()) fatal("Failed to setup app: " + result.error().message);
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::kReady;
  impl.deliver(ready);
}

}  // namespace

void run_event_loop(std::unique_ptr<Shell> shell, RunCallback run_callback) {
  GMainContext* context = g_main_context_default();
  // If another thread owns the context, the process ends with status 1.
  if (!g_main_context_acquire(context)) end_process(1);
  g_main_context_push_thread_default(context);
  Shell::Impl& impl = shell->impl();
  impl.run_callback = std::move(run_callback);
  impl.window_system->activate();

  bool ready_delivered = false;
  // Each iteration blocks until an event arrives. Once a handler sets exit_status, the loop stops
  // after that turn, even during handle_ready.
  while (!impl.exit_status) {
    if (!ready_delivered) {
      ready_delivered = true;
      handle_ready(*shell);
    } else {
      g_main_context_iteration(context, TRUE);
    }
  }
  int status = *impl.exit_status;
  // The queue closes before kExit goes out, so any post made by a kExit hook or later fails; a
  // close() then returns kSendFailed.
  close_main_thread_queue();

  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::kExit;
  exit_event.exit_code = status;
  impl.deliver(exit_event);
  // Runs after the queue has closed and on the main thread, so the window records' tables are
  // cleared as well.
  shell->clear_resource_tables();

  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  // The shell is not torn down: threads that live until exit may still hold
  // parts of it, and the process ends here.
  (void)shell.release();
  end_process(status);
}

}  // namespace tamble
