/*
 * Lets a launch hand its command line and working directory to a running instance over D-Bus,
 * before the window system is loaded. quick_handover_for derives the bus name, object path and
 * session-bus address. quick_handover then checks them, connects, and makes one synchronous
 * ExecuteCallback call without auto-start. The kind of failure decides whether an instance holds
 * the name. Malformed input, or a bus that cannot be reached, always gives kGoOn.
 */
#include "src/bus/quick_handover.h"

#include <gio/gio.h>

#include <vector>

#include "src/base/glib_ptr.h"

namespace tamble {

namespace {

// Authenticates as a client and registers with the message bus, which a call to a bus name needs;
// the address is used as it is given.
constexpr auto kConnectFlags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// Null and the empty string both count as unset.
bool set(const char* value) { return value && *value; }

}  // namespace

bool display_configured(const char* display, const char* wayland_display) {
  return set(display) || set(wayland_display);
}

bool is_no_owner_error(const GError* error) {
  if (!error) return false;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return true;
  // An error name that GDBus does not map keeps its text in the message.
  GUnique<char> remote(g_dbus_error_get_remote_error(error));
  return g_strcmp0(remote.get(), "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
         g_strcmp0(remote.get(), "org.freedesktop.DBus.Error.NameHasNoOwner") == 0;
}

GRef<GDBusConnection> connect_to_bus(const std::string& address) {
  // The connection error is discarded; a failed connection gives an empty reference, which
  // quick_handover takes as no bus.
  return adopt_gref(g_dbus_connection_new_for_address_sync(address.c_str(), kConnectFlags, nullptr, nullptr, nullptr));
}

GVariant* call_execute_callback_sync(GDBusConnection* connection, const std::string& bus_name,
                                     const std::string& object_path, const SecondInstanceMessage& message,
                                     bool no_auto_start, GError** error) {
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
  for (const auto& arg : message.argv) g_variant_builder_add(&argv, "s", arg.c_str());
  const std::string interface_name(kGuardInterface);
  const std::string method_name(kGuardMethod);
  // The arguments variant is floating and is consumed by the call, so nothing here needs to
  // release it.
  return g_dbus_connection_call_sync(connection, bus_name.c_str(), object_path.c_str(), interface_name.c_str(),
                                     method_name.c_str(), g_variant_new("(ass)", &argv, message.cwd.c_str()), nullptr,
                                     no_auto_start ? G_DBUS_CALL_FLAGS_NO_AUTO_START : G_DBUS_CALL_FLAGS_NONE,
                                     kBusDefaultTimeout, nullptr, error);
}

QuickHandover quick_handover(const std::string& address, const std::string& bus_name, const std::string& object_path,
                             const SecondInstanceMessage& message) {
  // Each value is checked before any connection is made, so a malformed environment only lets this
  // launch go on.
  if (!g_dbus_is_address(address.c_str())) return QuickHandover::kGoOn;
  if (!g_dbus_is_name(bus_name.c_str()) || !g_variant_is_object_path(object_path.c_str())) return QuickHandover::kGoOn;
  GRef<GDBusConnection> connection = connect_to_bus(address);
  if (!connection) return QuickHandover::kGoOn;

  GErrorOut error;
  GUnique<GVariant> reply(call_execute_callback_sync(connection.get(), bus_name, object_path, message,
                                                     /*no_auto_start=*/true, error.out()));
  // A reply, another error or the time-out: an instance holds the name.
  if (reply || !is_no_owner_error(error.get())) return QuickHandover::kHandedOver;
  // The program goes on with a connection of its own.
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return QuickHandover::kGoOn;
}

QuickHandover quick_handover_for(std::string_view app_identifier, int argc, char** argv) {
  const std::string name = single_instance_bus_name(app_identifier);
  const std::string path = object_path_for_bus_name(name);
  const std::string address = session_bus_address(read_bus_environment());
  // argv[0] is included, since the vector is built from all argc entries.
  SecondInstanceMessage message{lossy_arguments(std::vector<std::string>(argv, argv + argc)),
                                directory_text(current_directory_bytes())};
  return quick_handover(address, name, path, message);
}

}  // namespace tamble
