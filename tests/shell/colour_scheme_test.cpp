#include "src/window/colour_scheme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "src/base/glib_ptr.h"
#include "src/base/main_thread.h"
#include "tests/shell/child_process_for_testing.h"

namespace tamble {
namespace {

using namespace std::chrono_literals;
using testing_support::iterate_default_context_until;
using testing_support::PrivateSessionBus;
using testing_support::PrivateXServer;
using testing_support::TemporaryDirectory;

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

// Sets an environment variable (or unsets it, for nullopt) and restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    if (value)
      g_setenv(name, value->c_str(), TRUE);
    else
      g_unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (old_)
      g_setenv(name_, old_->c_str(), TRUE);
    else
      g_unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

GRef<GDBusConnection> connect_to(const std::string& address) {
  return adopt_gref(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

// The desktop's settings portal, as far as the shell uses it: "Read" answers
// with the body that `reply` makes (an error when it makes none), and
// SettingChanged can be emitted. It serves on a thread and context of its own,
// so that a blocking call from the test's thread gets its answer.
class FakePortal {
 public:
  using ReplyMaker = std::function<GVariant*()>;

  FakePortal(const std::string& address, ReplyMaker reply)
      : reply_(std::move(reply)), connection_(connect_to(address)), context_(g_main_context_new()) {
    if (!connection_) return;
    static const char kXml[] =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> info{g_dbus_node_info_new_for_xml(kXml, nullptr),
                                                                           g_dbus_node_info_unref};
    static const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};
    g_main_context_push_thread_default(context_.get());
    registration_ = g_dbus_connection_register_object(connection_.get(), kPortalPath, info->interfaces[0], &kVTable,
                                                      this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_.get());
    GUnique<GVariant> owned{g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr)};
    uint32_t result = 0;
    if (owned) g_variant_get(owned.get(), "(u)", &result);
    named_ = result == 1;
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
  }
  ~FakePortal() {
    if (thread_.joinable()) {
      // Quit from inside the loop: a quit before the loop runs would be lost.
      g_main_context_invoke(
          context_.get(),
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_.get());
      thread_.join();
    }
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  bool ready() const { return connection_ && registration_ && named_; }

  void emit_setting_changed(const char* name_space, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kPortalPath, kSettingsInterface, "SettingChanged",
                                  g_variant_new("(ssv)", name_space, key, value), nullptr);
  }

  std::vector<std::pair<std::string, std::string>> reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const char* name_space = nullptr;
    const char* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    {
      std::lock_guard lock(self->mutex_);
      self->reads_.emplace_back(name_space, key);
    }
    if (GVariant* body = self->reply_())
      g_dbus_method_invocation_return_value(invocation, body);
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
  }

  ReplyMaker reply_;
  GRef<GDBusConnection> connection_;
  GUnique<GMainContext> context_;
  GUnique<GMainLoop> loop_;
  unsigned registration_ = 0;
  bool named_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> reads_;
};

// A bus monitor: keeps a copy of every message the bus routes that matches
// one of its rules, from GDBus's worker thread, and drops it there so that
// the monitor never answers one.
class BusMonitor {
 public:
  struct Seen {
    GDBusMessageType type;
    uint32_t serial;
    uint32_t reply_serial;
    std::string sender, destination, member, error_name;
  };

  BusMonitor(const std::string& address, const std::vector<std::string>& rules) : connection_(connect_to(address)) {
    if (!connection_) return;
    filter_ = g_dbus_connection_add_filter(connection_.get(), on_message, this, nullptr);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& rule : rules) g_variant_builder_add(&builder, "s", rule.c_str());
    GUnique<GVariant> reply{g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus",
                                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                                        "BecomeMonitor", g_variant_new("(asu)", &builder, 0u), nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr)};
    ready_ = reply != nullptr;
  }
  ~BusMonitor() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    g_dbus_connection_remove_filter(connection_.get(), filter_);
  }

  bool ready() const { return ready_; }

  // Waits up to `limit` for a message for which `match` holds.
  bool wait_for(const std::function<bool(const std::vector<Seen>&)>& match, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return match(seen_); });
  }

 private:
  static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    auto* self = static_cast<BusMonitor*>(data);
    // What the bus sends the monitor itself, BecomeMonitor's reply first,
    // goes on to GDBus.
    const char* destination = g_dbus_message_get_destination(message);
    if (!incoming || (destination && std::string_view(destination) == g_dbus_connection_get_unique_name(connection)))
      return message;
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    {
      std::lock_guard lock(self->mutex_);
      self->seen_.push_back({g_dbus_message_get_message_type(message), g_dbus_message_get_serial(message),
                             g_dbus_message_get_reply_serial(message), text(g_dbus_message_get_sender(message)),
                             text(destination), text(g_dbus_message_get_member(message)),
                             text(g_dbus_message_get_error_name(message))});
    }
    self->arrived_.notify_all();
    g_object_unref(message);
    return nullptr;
  }

  GRef<GDBusConnection> connection_;
  unsigned filter_ = 0;
  bool ready_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Seen> seen_;
};

// The portal's own shape: a variant holding a variant holding the number.
GVariant* portal_reply(uint32_t value) {
  return g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(value)));
}

class ColourSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    set_main_thread();
  }

  PrivateSessionBus bus_;
  ScopedEnvironment address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
};

TEST_F(ColourSchemeTest, ReadTakesOnlyTheDoublyWrappedNumber) {
  struct Case {
    const char* what;
    FakePortal::ReplyMaker reply;
    std::optional<ColourScheme> expected;
  };
  const Case cases[] = {
      {"1 is dark", [] { return portal_reply(1); }, ColourScheme::kDark},
      {"0 is light", [] { return portal_reply(0); }, ColourScheme::kLight},
      {"any other number is light", [] { return portal_reply(2); }, ColourScheme::kLight},
      {"a number wrapped once", [] { return g_variant_new("(v)", g_variant_new_uint32(1)); }, std::nullopt},
      {"a text", [] { return g_variant_new("(v)", g_variant_new_variant(g_variant_new_string("dark"))); },
       std::nullopt},
      {"a signed number", [] { return g_variant_new("(v)", g_variant_new_variant(g_variant_new_int32(1))); },
       std::nullopt},
      {"an error reply", [] { return static_cast<GVariant*>(nullptr); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePortal portal(bus_.address(), c.reply);
    ASSERT_TRUE(portal.ready());
    EXPECT_EQ(read_colour_scheme(), c.expected);
    EXPECT_EQ(portal.reads(),
              (std::vector<std::pair<std::string, std::string>>{{"org.freedesktop.appearance", "color-scheme"}}));
  }
}

TEST_F(ColourSchemeTest, WithoutAPortalNothingIsReadAndWatchingStillWorks) {
  BusMonitor monitor(bus_.address(), {"type='method_call',member='Read'", "type='error'"});
  ASSERT_TRUE(monitor.ready());
  EXPECT_EQ(read_colour_scheme(), std::nullopt);
  // The read is sent, and the bus answers it at once that nobody owns the
  // portal's name: the read ends on that answer, not on its time-out.
  EXPECT_TRUE(monitor.wait_for(
      [](const std::vector<BusMonitor::Seen>& seen) {
        for (const auto& read : seen) {
          if (read.type != G_DBUS_MESSAGE_TYPE_METHOD_CALL || read.destination != "org.freedesktop.portal.Desktop")
            continue;
          for (const auto& answer : seen)
            if (answer.type == G_DBUS_MESSAGE_TYPE_ERROR && answer.reply_serial == read.serial &&
                answer.destination == read.sender && answer.error_name == "org.freedesktop.DBus.Error.ServiceUnknown")
              return true;
        }
        return false;
      },
      10s));

  // A portal that appears later is followed all the same.
  std::vector<ColourScheme> seen;
  watch_colour_scheme([&](ColourScheme scheme) { seen.push_back(scheme); });
  FakePortal portal(bus_.address(), [] { return portal_reply(1); });
  ASSERT_TRUE(portal.ready());
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  EXPECT_TRUE(iterate_default_context_until([&] { return !seen.empty(); }, 10s));
  EXPECT_EQ(seen, std::vector<ColourScheme>{ColourScheme::kDark});
}

TEST_F(ColourSchemeTest, SettingChangedReachesTheMainThread) {
  FakePortal portal(bus_.address(), [] { return portal_reply(0); });
  ASSERT_TRUE(portal.ready());
  struct Seen {
    ColourScheme scheme;
    bool on_main_thread;
  };
  std::vector<Seen> seen;
  watch_colour_scheme([&](ColourScheme scheme) { seen.push_back({scheme, is_main_thread()}); });

  // Signals that are not the appearance's colour scheme, or whose value is
  // not an unsigned number, are ignored.
  portal.emit_setting_changed("org.freedesktop.appearance", "accent-color", g_variant_new("(ddd)", 1.0, 0.0, 0.0));
  portal.emit_setting_changed("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(1));
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme", g_variant_new_string("prefer-dark"));
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                              g_variant_new_variant(g_variant_new_uint32(1)));
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));

  ASSERT_TRUE(iterate_default_context_until([&] { return seen.size() >= 2; }, 10s));
  // Anything ignored would have come before the last signal: they travel in order.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].scheme, ColourScheme::kDark);
  EXPECT_EQ(seen[1].scheme, ColourScheme::kLight);
  EXPECT_TRUE(seen[0].on_main_thread);
  EXPECT_TRUE(seen[1].on_main_thread);
}

// Without DBUS_SESSION_BUS_ADDRESS and without a bus in the runtime
// directory GIO would start a bus of its own through dbus-launch; a stand-in
// for dbus-launch early on PATH tells whether that was tried.
TEST(ColourSchemeWithoutBus, NoBusIsAutolaunched) {
  TemporaryDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string marker = dir.path() + "/dbus-launch-was-run";
  const std::string launcher = dir.path() + "/dbus-launch";
  const std::string script = "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n";
  ASSERT_TRUE(g_file_set_contents(launcher.c_str(), script.c_str(), -1, nullptr));
  ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);

  ScopedEnvironment no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", dir.path());
  ScopedEnvironment display("DISPLAY", ":97");
  ScopedEnvironment path("PATH", dir.path() + ":" + (g_getenv("PATH") ? g_getenv("PATH") : ""));
  // GLib reads the runtime directory once per process.
  GUnique<char> runtime_bus{g_build_filename(g_get_user_runtime_dir(), "bus", nullptr)};
  if (g_file_test(runtime_bus.get(), G_FILE_TEST_EXISTS))
    GTEST_SKIP() << "a session bus exists in " << g_get_user_runtime_dir();

  set_main_thread();
  EXPECT_EQ(read_colour_scheme(), std::nullopt);
  watch_colour_scheme([](ColourScheme) { ADD_FAILURE() << "no bus, no change"; });
  EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS));

  // An explicit address that only says to autolaunch is no bus either.
  ScopedEnvironment autolaunch("DBUS_SESSION_BUS_ADDRESS", std::string("autolaunch:"));
  EXPECT_EQ(read_colour_scheme(), std::nullopt);
  EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS));
}

// GTK's preference follows the scheme. GTK is started in a child process, so
// that the test's own process never holds a connection to the X server that
// the test stops.
TEST(ApplyColourScheme, SetsGtkPreferDarkTheme) {
  PrivateXServer x_server;
  ASSERT_FALSE(x_server.display().empty()) << "Xvfb did not start";
  ScopedEnvironment display("DISPLAY", x_server.display());
  ScopedEnvironment no_wayland("WAYLAND_DISPLAY", std::nullopt);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        if (!gtk_init_check(nullptr, nullptr)) _exit(3);
        set_main_thread();
        gboolean dark = FALSE;
        apply_colour_scheme(ColourScheme::kDark);
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        if (!dark) _exit(4);
        apply_colour_scheme(ColourScheme::kLight);
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        _exit(dark ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamble
