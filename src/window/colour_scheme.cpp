#include "src/window/colour_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "src/base/glib_ptr.h"
#include "src/base/main_thread.h"
#include "src/base/session_bus.h"
#include "src/bus/quick_handover.h"

namespace tamble {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColourSchemeKey = "color-scheme";
constexpr const char* kSettingChangedRule =
    "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged'";

// The portal answers at once or not at all; the window does not wait longer.
constexpr int kBusCallTimeoutMs = 1000;

// A connection of our own to the session bus, or none. A bus that would
// have to be launched would outlive us and could hold no portal anyway: the
// address is only looked up when a bus may be there, and its "autolaunch:"
// entries are dropped.
GRef<GDBusConnection> open_private_session_bus() {
  if (!session_bus_may_exist()) return {};
  GUnique<char> found{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
  const std::string address = found ? without_autolaunch_entries(found.get()) : std::string();
  if (address.empty()) return {};
  return connect_to_bus(address);
}

ColourScheme scheme_of(uint32_t value) { return value == 1 ? ColourScheme::kDark : ColourScheme::kLight; }

// The watcher's state; lives as long as the process.
struct Watcher {
  GRef<GDBusConnection> connection;
  GUnique<GMainContext> context;
  std::function<void(ColourScheme)> on_change;
};

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
  GUnique<GVariant> value{raw_value};
  if (std::string_view(name_space) != kAppearanceNamespace || std::string_view(key) != kColourSchemeKey ||
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
    return;
  const ColourScheme scheme = scheme_of(g_variant_get_uint32(value.get()));
  auto* watcher = static_cast<Watcher*>(data);
  post_to_main_thread([on_change = watcher->on_change, scheme] { on_change(scheme); });
}

}  // namespace

std::optional<ColourScheme> read_colour_scheme() {
  GRef<GDBusConnection> connection = open_private_session_bus();
  if (!connection) return std::nullopt;
  GUnique<GVariant> reply{
      g_dbus_connection_call_sync(connection.get(), kPortalName, kPortalPath, kSettingsInterface, "Read",
                                  g_variant_new("(ss)", kAppearanceNamespace, kColourSchemeKey), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr)};
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!reply) return std::nullopt;

  // (v) whose value is itself a variant holding the number.
  GVariant* raw_outer = nullptr;
  g_variant_get(reply.get(), "(v)", &raw_outer);
  GUnique<GVariant> outer{raw_outer};
  if (!g_variant_is_of_type(outer.get(), G_VARIANT_TYPE_VARIANT)) return std::nullopt;
  GUnique<GVariant> inner{g_variant_get_variant(outer.get())};
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return scheme_of(g_variant_get_uint32(inner.get()));
}

void watch_colour_scheme(std::function<void(ColourScheme)> on_change) {
  GRef<GDBusConnection> connection = open_private_session_bus();
  if (!connection) return;

  // Kept by the watcher thread, which runs until the process ends.
  auto* watcher = new Watcher{std::move(connection), GUnique<GMainContext>{g_main_context_new()}, std::move(on_change)};

  // GDBus hands a signal to the context that was the thread's default when
  // the subscription was made: the watcher's own, pushed here for a moment so
  // that no signal can arrive before there is someone to receive it.
  g_main_context_push_thread_default(watcher->context.get());
  const unsigned subscription = g_dbus_connection_signal_subscribe(
      watcher->connection.get(), nullptr, kSettingsInterface, "SettingChanged", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, on_setting_changed, watcher, nullptr);
  g_main_context_pop_thread_default(watcher->context.get());

  // The rule is added with a call of our own, so that it is in place at the
  // bus when this returns.
  GUnique<GVariant> added{g_dbus_connection_call_sync(
      watcher->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
      g_variant_new("(s)", kSettingChangedRule), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr)};
  if (!added) {
    g_dbus_connection_signal_unsubscribe(watcher->connection.get(), subscription);
    g_dbus_connection_close_sync(watcher->connection.get(), nullptr, nullptr);
    delete watcher;
    return;
  }

  // Detached: it never holds up the end of the process.
  std::thread([watcher] {
    GMainContext* context = watcher->context.get();
    g_main_context_push_thread_default(context);
    GUnique<GMainLoop> loop{g_main_loop_new(context, FALSE)};
    g_main_loop_run(loop.get());
  }).detach();
}

void apply_colour_scheme(ColourScheme scheme) {
  assert_main_thread();
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == ColourScheme::kDark ? TRUE : FALSE, nullptr);
}

}  // namespace tamble
