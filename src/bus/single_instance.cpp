#include "src/bus/single_instance.h"

#include <gio/gio.h>
#include <pthread.h>

#include <mutex>
#include <thread>

#include "manifest/manifest.h"
#include "src/base/fatal.h"
#include "src/base/glib_ptr.h"
#include "src/base/process_args.h"
#include "src/bus/quick_handover.h"

namespace tamble {

namespace {

constexpr char kBusDaemon[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";
constexpr char kIntrospectable[] = "org.freedesktop.DBus.Introspectable";

struct NodeInfoDeleter {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

}  // namespace

// The served object and the thread that serves it. The thread runs its own
// main context, which was the thread-default context while the object was
// registered, so GDBus dispatches every call to it, one after the other.
struct SingleInstanceConnection::Impl {
  GRef<GDBusConnection> connection;
  std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node_info;
  std::string document;
  std::vector<guint> registrations;

  // A clone of the application handle and the handler. The shell outlives
  // every service, so the plain pointer stays valid.
  ShellHandle* shell = nullptr;
  SecondInstanceHandler handler;
  std::mutex handler_mutex;

  GUnique<GMainContext> context{g_main_context_new()};
  GUnique<GMainLoop> loop{g_main_loop_new(context.get(), FALSE)};
  std::thread thread;

  ~Impl() {
    for (guint id : registrations) g_dbus_connection_unregister_object(connection.get(), id);
    if (thread.joinable()) {
      // Quitting through a source of the loop's own context cannot be lost
      // to a loop that has not started running yet.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop.get(), nullptr);
      g_source_attach(quit, context.get());
      g_source_unref(quit);
      if (thread.get_id() == std::this_thread::get_id()) {
        // Dropped from a call on the guard's own thread: that thread still
        // needs its loop and context until it returns.
        thread.detach();
        (void)loop.release();
        (void)context.release();
      } else {
        thread.join();
      }
    }
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  }

  void start_serving() {
    thread = std::thread([ctx = context.get(), loop = loop.get()] {
      pthread_setname_np(pthread_self(), "single-instance");
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
  }
};

namespace {

using Served = SingleInstanceConnection::Impl;

// The running instance's dispatch of one ExecuteCallback call, on the
// guard's thread.
void serve_execute_callback(Served& served, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "ExecuteCallback takes (as argv, s cwd), not %s",
                                          g_variant_get_type_string(parameters));
    return;
  }
  std::vector<std::string> argv;
  GUnique<GVariant> argv_value(g_variant_get_child_value(parameters, 0));
  GUnique<GVariant> cwd_value(g_variant_get_child_value(parameters, 1));
  gsize count = g_variant_n_children(argv_value.get());
  argv.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    GUnique<GVariant> item(g_variant_get_child_value(argv_value.get(), i));
    gsize length = 0;
    const char* text = g_variant_get_string(item.get(), &length);
    argv.emplace_back(text, length);
  }
  gsize cwd_length = 0;
  const char* cwd_text = g_variant_get_string(cwd_value.get(), &cwd_length);
  std::string cwd(cwd_text, cwd_length);
  {
    std::lock_guard lock(served.handler_mutex);
    served.handler(*served.shell, std::move(argv), std::move(cwd));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name, const gchar* method_name,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  Served& served = *static_cast<Served*>(user_data);
  if (g_strcmp0(interface_name, kIntrospectable) == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", served.document.c_str()));
    return;
  }
  if (kGuardMethod == method_name) {
    serve_execute_callback(served, parameters, invocation);
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method “%s”",
                                        method_name);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Registers the guard's interface and its own answer to Introspect at
// `path`, dispatching to the object's context.
bool register_object(Served& served, const std::string& path) {
  served.document = guard_introspection_document();
  served.node_info.reset(g_dbus_node_info_new_for_xml(served.document.c_str(), nullptr));
  if (!served.node_info) return false;
  const std::string guard_interface(kGuardInterface);
  g_main_context_push_thread_default(served.context.get());
  bool registered = true;
  for (const char* name : {guard_interface.c_str(), kIntrospectable}) {
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(served.node_info.get(), name);
    guint id = info ? g_dbus_connection_register_object(served.connection.get(), path.c_str(), info, &kVTable, &served,
                                                        nullptr, nullptr)
                    : 0;
    if (id == 0) {
      registered = false;
      break;
    }
    served.registrations.push_back(id);
  }
  g_main_context_pop_thread_default(served.context.get());
  return registered;
}

// RequestName with do-not-queue alone; the daemon's answer, or nullopt for
// an error reply or a failed connection.
std::optional<unsigned> request_name(GDBusConnection* connection, const std::string& name) {
  GUnique<GVariant> reply(g_dbus_connection_call_sync(connection, kBusDaemon, kBusDaemonPath, kBusDaemon, "RequestName",
                                                      g_variant_new("(su)", name.c_str(), kRequestNameDoNotQueue),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusDefaultTimeout,
                                                      nullptr, nullptr));
  if (!reply) return std::nullopt;
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  return answer;
}

// The second-instance road: nothing is written, no window, no exit hook.
[[noreturn]] void hand_over_and_exit(ShellHandle& shell, const std::string& address, const std::string& name,
                                     const std::string& path) {
  GRef<GDBusConnection> fresh = connect_to_bus(address);
  if (fresh) {
    SecondInstanceMessage message{lossy_arguments(process_arguments()), directory_text(current_directory_bytes())};
    // The reply, an error or a failed connection all end the same way.
    (void)call_execute_callback(fresh.get(), name, path, message);
  }
  shell.clear_resource_tables();
  end_process(0);
}

}  // namespace

SingleInstanceConnection::SingleInstanceConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstanceConnection::~SingleInstanceConnection() = default;
GDBusConnection* SingleInstanceConnection::connection() const { return impl_->connection.get(); }

Result<SingleInstanceGuard> setup_single_instance(ShellHandle& shell, SecondInstanceHandler handler) {
  const std::string name = single_instance_bus_name(shell.manifest().configuration.app_identifier);
  const std::string path = object_path_for_bus_name(name);
  const std::string address = session_bus_address(read_bus_environment());

  // Every road that goes on keeps the name; only the owner keeps the
  // connection as well.
  auto go_on = [&](std::unique_ptr<SingleInstanceConnection> owner) -> Result<SingleInstanceGuard> {
    return SingleInstanceGuard{name, std::move(owner)};
  };

  if (!g_dbus_is_address(address.c_str())) return go_on(nullptr);
  if (!g_dbus_is_name(name.c_str()) || !g_variant_is_object_path(path.c_str())) return go_on(nullptr);

  auto served = std::make_unique<Served>();
  served->shell = &shell;
  served->handler = std::move(handler);
  served->connection = connect_to_bus(address);
  // A bus that cannot be reached means no guard.
  if (!served->connection) return go_on(nullptr);
  if (!register_object(*served, path)) return go_on(nullptr);

  std::optional<unsigned> answer = request_name(served->connection.get(), name);
  if (answer == kRequestNamePrimaryOwner) {
    // Calls that arrived since the registration wait in the context and are
    // served once the thread runs.
    served->start_serving();
    return go_on(std::make_unique<SingleInstanceConnection>(std::move(served)));
  }
  if (answer == kRequestNameExists) hand_over_and_exit(shell, address, name, path);
  // Any other answer: run without the guard; the connection is closed.
  return go_on(nullptr);
}

void release_bus_name(const SingleInstanceGuard& guard) {
  if (!guard.owner) return;
  GUnique<GVariant> reply(g_dbus_connection_call_sync(guard.owner->connection(), kBusDaemon, kBusDaemonPath, kBusDaemon,
                                                      "ReleaseName", g_variant_new("(s)", guard.bus_name.c_str()),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, kBusDefaultTimeout, nullptr,
                                                      nullptr));
}

void release_on_exit(const SingleInstanceGuard& guard, const RunEvent& event) {
  if (event.kind != RunEvent::Kind::kExit) return;
  release_bus_name(guard);
}

Result<void> call_execute_callback(GDBusConnection* connection, const std::string& bus_name,
                                   const std::string& object_path, const SecondInstanceMessage& message) {
  GErrorOut error;
  GUnique<GVariant> reply(call_execute_callback_sync(connection, bus_name, object_path, message,
                                                     /*no_auto_start=*/false, error.out()));
  if (!reply) return make_error(error ? error->message : "ExecuteCallback failed", "DBus");
  return ok();
}

Service make_single_instance_service(SecondInstanceHandler handler) {
  // Filled by the set-up, which the shell runs before any run event. The
  // guard lives as long as the service: the owner's connection, and its
  // thread, end with the shell's service list.
  auto guard = std::make_shared<std::optional<SingleInstanceGuard>>();
  Service service;
  service.name = "single-instance";
  service.setup = [handler = std::move(handler), guard](ShellHandle& shell, const nlohmann::json&) -> Result<void> {
    auto made = setup_single_instance(shell, handler);
    if (!made) return made.error();
    *guard = std::move(*made);
    return ok();
  };
  service.run_event = [guard](ShellHandle&, const RunEvent& event) {
    if (*guard) release_on_exit(**guard, event);
  };
  return service;
}

}  // namespace tamble
