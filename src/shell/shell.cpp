#include "src/shell/shell.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "src/base/fatal.h"
#include "src/base/main_thread.h"
#include "src/base/session_bus.h"
#include "src/base/thread_pool.h"
#include "src/bridge/builtin_page_services.h"
#include "src/bridge/channel.h"
#include "src/bridge/window_commands.h"
#include "src/model/protocol.h"
#include "src/shell/shell_internal.h"

namespace tamble {

// ---- builder ---------------------------------------------------------------

ShellBuilder& ShellBuilder::register_plugin(Service service) {
  if (is_reserved_service_name(service.name)) fatal("valid plugin");
  std::erase_if(services, [&](const Service& s) { return s.name == service.name; });
  services.push_back(std::move(service));
  return *this;
}

// ---- the shell's state -----------------------------------------------------

void Shell::Impl::deliver(const RunEvent& event) {
  services.dispatch_run_event(*shell, event);
  if (run_callback) run_callback(*shell, event);
}

Result<void> Shell::Impl::post_to_event_loop(WindowOperation operation) {
  // Boxed, as the queue's tasks are copyable and a query's reply channel is not.
  auto boxed = std::make_shared<WindowOperation>(std::move(operation));
  if (!post_to_main_thread([this, boxed] { handle_runtime_message(std::move(*boxed)); }))
    return runtime_error(kSendFailed);
  return ok();
}

Result<void> Shell::Impl::send_to_event_loop(WindowOperation operation) {
  if (is_main_thread() && operation.kind != WindowOperation::Kind::kClose) {
    handle_runtime_message(std::move(operation));
    return ok();
  }
  return post_to_event_loop(std::move(operation));
}

NativeWindow* Shell::Impl::native(uint64_t id) {
  assert_main_thread();
  auto it = natives.find(id);
  return it == natives.end() ? nullptr : it->second.get();
}

void Shell::Impl::handle_runtime_message(WindowOperation operation) {
  assert_main_thread();
  NativeWindow* window = native(operation.window_id);
  // An operation for a window the loop no longer knows is dropped; a query's
  // reply channel closes unanswered.
  if (!window) return;
  apply_window_request(*this, *window, operation);
}

void Shell::Impl::emit_window_event(NativeWindow& window, const WindowEvent& event) {
  assert_main_thread();
  // Copy: a listener may add another.
  auto listeners = window.listeners;
  for (auto& listener : listeners) listener(event);
  RunEvent run_event;
  run_event.kind = RunEvent::Kind::kWindowEvent;
  run_event.window_label = window.label;
  run_event.window_event = event;
  deliver(run_event);
}

void Shell::Impl::request_close(NativeWindow& window) {
  assert_main_thread();
  WindowEvent event;
  event.kind = WindowEvent::Kind::kCloseRequested;
  emit_window_event(window, event);
  // Nothing in this program prevents a close.
  gtk_widget_destroy(GTK_WIDGET(window.window));
}

void Shell::Impl::on_window_destroyed(uint64_t id) {
  assert_main_thread();
  auto it = natives.find(id);
  if (it == natives.end()) return;
  std::unique_ptr<NativeWindow> window = std::move(it->second);
  natives.erase(it);
  bool none_left = false;
  {
    std::lock_guard lock(registry_mutex);
    windows.erase(window->label);
    std::erase_if(webviews, [&](const auto& entry) { return entry.second->window_id() == id; });
    none_left = windows.empty();
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::kDestroyed;
  emit_window_event(*window, event);
  if (!none_left) return;
  bool prevented = false;
  RunEvent exit_requested;
  exit_requested.kind = RunEvent::Kind::kExitRequested;
  exit_requested.prevent_exit = [&prevented] { prevented = true; };
  deliver(exit_requested);
  if (!prevented) exit_status = 0;
}

// ---- the shell as services see it -------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->shell = this; }
Shell::~Shell() = default;

const Manifest& Shell::manifest() const { return impl_->manifest; }
ThreadPool& Shell::runtime() { return ThreadPool::shared(); }

WindowPtr Shell::window_by_label(std::string_view label) {
  std::lock_guard lock(impl_->registry_mutex);
  auto it = impl_->windows.find(label);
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
  std::vector<std::shared_ptr<ShellWebview>> webviews;
  {
    std::lock_guard lock(impl_->registry_mutex);
    for (auto& [label, webview] : impl_->webviews) webviews.push_back(webview);
  }
  if (is_main_thread())
    for (auto& [id, window] : impl_->natives) window->resources.clear();
  for (auto& webview : webviews) webview->resources().clear();
}

// ---- windows and web views as the logic sees them ----------------------------

template <class T>
Result<T> ShellWindow::query(WindowOperation::Kind kind) {
  auto [sender, receiver] = OneShot<QueryAnswer>::make();
  WindowOperation operation{.kind = kind, .window_id = id_};
  operation.reply = std::make_unique<OneShot<QueryAnswer>::Sender>(std::move(sender));
  Result<void> sent = shell_.send_to_event_loop(std::move(operation));
  if (!sent.ok()) return sent.error();
  std::optional<QueryAnswer> answer = receiver.wait();
  if (!answer || !std::holds_alternative<T>(*answer)) return runtime_error(kReceiveFailed);
  return std::get<T>(std::move(*answer));
}

Result<void> ShellWindow::action(WindowOperation operation) {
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

WindowPtr ShellWebview::window() const {
  std::lock_guard lock(shell_.registry_mutex);
  for (auto& [label, window] : shell_.windows)
    if (window->id() == window_id_) return window;
  return nullptr;
}

// ---- build -----------------------------------------------------------------

namespace {

Service named_service(std::string name) {
  Service service;
  service.name = std::move(name);
  return service;
}

void on_activate(GApplication*, gpointer) {}

// The process-wide session-bus connection that GTK and WebKit share ends
// the process with SIGTERM when the bus goes away; the shell goes on without
// a bus instead. Only an existing bus is connected to: no bus is launched.
void survive_loss_of_session_bus() {
  if (!session_bus_may_exist()) return;
  GRef<GDBusConnection> bus = adopt_gref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
}

}  // namespace

std::vector<Service> builtin_services() {
  std::vector<Service> services;
  services.push_back(make_path_service());
  services.push_back(make_event_service());
  services.push_back(make_window_service());
  for (const char* name : {"webview", "app", "resources", "image", "menu"}) services.push_back(named_service(name));
  services.push_back(make_channel_service());
  return services;
}

Result<std::unique_ptr<Shell>> build_shell(ShellBuilder builder, Manifest manifest) {
  // 1. The window system, with the program's name as the only argument.
  static char program_name[] = "tamble-desktop";
  static char* program_argv[] = {program_name, nullptr};
  int argc = 1;
  char** argv = program_argv;
  if (!gtk_init_check(&argc, &argv)) fatal("Failed to initialize gtk backend!");
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context))
    fatal("Failed to initialize gtk backend!: the GUI main context is owned by another thread");

  auto impl = std::make_unique<Shell::Impl>();
  impl->manifest = std::move(manifest);
  impl->invoke_key = std::move(builder.invoke_key);
  impl->bridge_script = std::move(builder.bridge_script);
  impl->setup_hook = std::move(builder.setup_hook);

  // 2. The event loop: an application object without id or flags.
  impl->application = adopt_gref(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(impl->application.get(), "activate", G_CALLBACK(on_activate), nullptr);
  g_application_register(G_APPLICATION(impl->application.get()), nullptr, nullptr);
  survive_loss_of_session_bus();
  start_window_system_watchers(*impl);

  // 3. The managers, with the configuration's services.
  auto shell = std::make_unique<Shell>(std::move(impl));
  Shell::Impl& state = shell->impl();
  DispatchContext& bridge = state.dispatch_context;
  bridge.shell = shell.get();
  bridge.invoke_key = state.invoke_key;
  bridge.front_end_location = state.manifest.configuration.build_settings.front_end_location;
  bridge.app_scheme = std::string(protocol::kAppScheme);
  bridge.custom_schemes = &state.custom_schemes;
  bridge.tables = &state.manifest.access_control;
  bridge.tables_mutex = &state.access_control_mutex;
  bridge.services = &state.services;
  for (Service& service : builder.services) state.services.register_plugin(std::move(service));

  // 4. The built-in services, each set up as it is registered.
  std::vector<Service> builtins =
      builder.builtin_services_for_testing ? builder.builtin_services_for_testing() : builtin_services();
  static const nlohmann::json kNoConfiguration = nlohmann::json::object();
  for (Service& service : builtins) {
    Result<void> result = state.services.register_and_initialize(*shell, std::move(service), kNoConfiguration);
    if (!result.ok()) return result.error();
  }

  // 5. The entry point's services, in list order.
  Result<void> initialized = state.services.initialize_all(*shell, state.manifest.configuration.plugin_configuration);
  if (!initialized.ok()) return initialized.error();
  if (state.listen_to_raw_input && state.services.listens_to_raw_input()) state.listen_to_raw_input();
  g_main_context_release(context);
  return shell;
}

// ---- run -------------------------------------------------------------------

namespace {

void handle_ready(Shell& shell) {
  Shell::Impl& impl = shell.impl();
  impl.set_up = true;
  for (const WindowDefinition& definition : impl.manifest.configuration.app_settings.window_definitions) {
    if (!definition.create_at_start) continue;
    Result<WindowPtr> window = create_window(impl, definition);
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
  if (!g_main_context_acquire(context)) end_process(1);
  g_main_context_push_thread_default(context);
  Shell::Impl& impl = shell->impl();
  impl.run_callback = std::move(run_callback);
  g_application_activate(G_APPLICATION(impl.application.get()));

  bool ready_delivered = false;
  while (!impl.exit_status) {
    if (!ready_delivered) {
      ready_delivered = true;
      handle_ready(*shell);
    } else {
      g_main_context_iteration(context, TRUE);
    }
  }
  int status = *impl.exit_status;
  close_main_thread_queue();

  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::kExit;
  exit_event.exit_code = status;
  impl.deliver(exit_event);
  shell->clear_resource_tables();

  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  // The shell is not torn down: threads that live until exit may still hold
  // parts of it, and the process ends here.
  (void)shell.release();
  end_process(status);
}

}  // namespace tamble
