// The launcher's hand-over against a private dbus-daemon: a stand-in owner
// of the guard's name in this process, served on a thread of its own, since
// the hand-over waits for its reply.

#include "src/bus/quick_handover.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "src/base/glib_ptr.h"
#include "tests/shell/child_process_for_testing.h"

namespace tamble {
namespace {

using namespace std::chrono_literals;
using testing_support::PrivateSessionBus;

constexpr std::string_view kIdentifier = "com.pellmarrow.social.desktop";
const std::string kName = "com.pellmarrow.social.desktop.SingleInstance";
const std::string kPath = "/com/pellmarrow/social/desktop/SingleInstance";

// Authenticating and registering with the bus gives each connection a unique name, which is what
// unique_names counts.
constexpr auto kBusFlags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

GRef<GDBusConnection> connect(const std::string& address) {
  return adopt_gref(g_dbus_connection_new_for_address_sync(address.c_str(), kBusFlags, nullptr, nullptr, nullptr));
}

// The unique names on the bus.
std::set<std::string> unique_names(GDBusConnection* connection) {
  // Unique names start with ':', one per connection, so well-known names are left out. A failed
  // call gives an empty set, and connections_become then keeps waiting until its deadline.
  GUnique<GVariant> reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
  std::set<std::string> names;
  if (!reply) return names;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  // "&s" borrows each string from the reply, so names are copied into the set while the reply is
  // still alive.
  g_variant_get(reply.get(), "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name))
    if (name[0] == ':') names.insert(name);
  g_variant_iter_free(iter);
  return names;
}

// Holds the guard's name and serves ExecuteCallback with a reply or an
// error, recording what each call carried.
class StandInOwner {
 public:
  enum class Answer { kReply, kError };

  // The order is connect, parse, register, request the name, then start the thread. An early
  // return leaves the thread unstarted, and the destructor then skips the quit and the join.
  StandInOwner(const std::string& address, Answer answer) : answer_(answer) {
    connection_ = connect(address);
    if (!connection_) return;
    node_.reset(g_dbus_node_info_new_for_xml(guard_introspection_document().c_str(), nullptr));
    if (!node_) return;
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node_.get(), std::string(kGuardInterface).c_str());
    static const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};
    // Calls are dispatched to the context that is the thread default here.
    g_main_context_push_thread_default(context_.get());
    registration_ =
        g_dbus_connection_register_object(connection_.get(), kPath.c_str(), info, &kVTable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_.get());
    // Flag 4 asks not to be queued behind another owner. A reply of 1 means this connection became
    // the primary owner, and only then does owns() report true.
    GUnique<GVariant> reply(g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus",
                                                        "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                                                        g_variant_new("(su)", kName.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
    guint32 answer_code = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &answer_code);
    owns_ = registration_ != 0 && answer_code == 1;
    // Calls are served on this thread so that the hand-over, blocking on the test's thread, gets
    // its answer.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_.get());
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
  }
  ~StandInOwner() {
    if (thread_.joinable()) {
      // The quit runs as an idle source inside the loop. A quit issued before the thread has
      // entered g_main_loop_run would be lost, and the join would hang.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_.get(), nullptr);
      g_source_attach(quit, context_.get());
      g_source_unref(quit);
      thread_.join();
    }
    // The object is unregistered only after the join, so no call can still be dispatched to this
    // instance.
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  bool owns() const { return owns_; }

  struct Call {
    std::vector<std::string> argv;
    std::string cwd;
    bool no_auto_start = false;
  };
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<StandInOwner*>(user_data);
    Call call;
    GVariantIter* iter = nullptr;
    const char* text = nullptr;
    const char* cwd = nullptr;
    // The arguments are the command line as a string array and the working directory. The strings
    // are borrowed and copied into call.
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    while (g_variant_iter_next(iter, "&s", &text)) call.argv.emplace_back(text);
    g_variant_iter_free(iter);
    call.cwd = cwd;
    GDBusMessage* message = g_dbus_method_invocation_get_message(invocation);
    // This records whether the caller forbade the bus from starting a service to take the call.
    call.no_auto_start = (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_AUTO_START) != 0;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    // The reply has an empty body. The error name is outside the bus's own namespace, so it is not
    // a no-owner error.
    if (self->answer_ == Answer::kReply)
      g_dbus_method_invocation_return_value(invocation, nullptr);
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.Busy", "not now");
  }

  struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
  };

  Answer answer_;
  GRef<GDBusConnection> connection_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node_;
  guint registration_ = 0;
  bool owns_ = false;
  // Members are built in declaration order before the constructor body runs: loop_ needs context_
  // first, and both must exist before the registration and the thread use them.
  GUnique<GMainContext> context_{g_main_context_new()};
  GUnique<GMainLoop> loop_{g_main_loop_new(context_.get(), FALSE)};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

class QuickHandoverTest : public ::testing::Test {
 protected:
  // quick_handover_for takes no address, so the session bus variable is pointed at the private
  // bus. The observer connects first, so its own unique name is part of every later comparison.
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    observer_ = connect(bus_.address());
    ASSERT_TRUE(observer_);
    // The previous value is kept so TearDown can restore it, or unset the variable if it was
    // unset.
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (previous) previous_address_ = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  void TearDown() override {
    if (previous_address_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // Waits until the bus has exactly `expected` connections again.
  bool connections_become(const std::set<std::string>& expected) {
    // The bus drops a closed connection's name after a delay, so this polls every 5 ms for up to 5
    // s.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (unique_names(observer_.get()) != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  PrivateSessionBus bus_;
  GRef<GDBusConnection> observer_;
  std::optional<std::string> previous_address_;
};

TEST_F(QuickHandoverTest, NobodyOwningTheNameLetsTheLaunchGoOnWithItsConnectionClosed) {
  const std::set<std::string> before = unique_names(observer_.get());
  char arg0[] = "tamble-desktop";
  char* argv[] = {arg0, nullptr};
  // argc is 1, so only the program name is sent.
  EXPECT_EQ(quick_handover_for(kIdentifier, 1, argv), QuickHandover::kGoOn);
  EXPECT_TRUE(connections_become(before)) << "the launcher's connection is still on the bus";
}

TEST_F(QuickHandoverTest, AnOwnerGetsTheLossyCommandLineAndWorkingDirectoryWithoutAutoStart) {
  StandInOwner owner(bus_.address(), StandInOwner::Answer::kReply);
  ASSERT_TRUE(owner.owns());
  char arg0[] = "tamble-desktop";
  char arg1[] = "--open";
  // Its expected text at the owner differs from these bytes, which is the lossy conversion the
  // test's name refers to.
  char arg2[] = "caf\xC3\xA9 \xFF\xC3";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  EXPECT_EQ(quick_handover_for(kIdentifier, 3, argv), QuickHandover::kHandedOver);
  std::vector<StandInOwner::Call> calls = owner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"tamble-desktop", "--open", "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD"}));
  // The expected directory passes through the same conversion the hand-over uses.
  EXPECT_EQ(calls[0].cwd, directory_text(current_directory_bytes()));
  EXPECT_FALSE(calls[0].cwd.empty());
  EXPECT_TRUE(calls[0].no_auto_start);
}

TEST_F(QuickHandoverTest, AnOwnerThatAnswersWithAnErrorStillEndsTheLaunch) {
  StandInOwner owner(bus_.address(), StandInOwner::Answer::kError);
  ASSERT_TRUE(owner.owns());
  SecondInstanceMessage message{{"tamble-desktop"}, "/"};
  // Only errors about a missing name let the launch go on. Any other answer from an owner means
  // the call was delivered.
  EXPECT_EQ(quick_handover(bus_.address(), kName, kPath, message), QuickHandover::kHandedOver);
  EXPECT_EQ(owner.calls().size(), 1u);
}

TEST_F(QuickHandoverTest, AnOwnerWithoutTheObjectStillEndsTheLaunch) {
  // Some other process holds the name: the bus delivers the call and the
  // owner answers that it has no such object.
  GRef<GDBusConnection> other = connect(bus_.address());
  ASSERT_TRUE(other);
  // This connection owns the name but exports no object at kPath. The call is delivered and fails
  // with an error that is not a no-owner error.
  GUnique<GVariant> reply(g_dbus_connection_call_sync(other.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", kName.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
  ASSERT_TRUE(reply);
  // An empty working directory is still sent.
  SecondInstanceMessage message{{"tamble-desktop"}, ""};
  EXPECT_EQ(quick_handover(bus_.address(), kName, kPath, message), QuickHandover::kHandedOver);
}

TEST_F(QuickHandoverTest, NoReachableBusLetsTheLaunchGoOn) {
  StandInOwner owner(bus_.address(), StandInOwner::Answer::kReply);
  ASSERT_TRUE(owner.owns());
  // These are an absent socket path, unparsable text and an empty address. Each must give kGoOn,
  // and the owner on the real bus must receive nothing.
  const std::string missing_socket = "unix:path=/nonexistent-" + std::to_string(::getpid()) + "/bus";
  SecondInstanceMessage message{{"tamble-desktop"}, "/"};
  for (const std::string& address : {missing_socket, std::string("no address at all"), std::string()}) {
    EXPECT_EQ(quick_handover(address, kName, kPath, message), QuickHandover::kGoOn) << address;
  }
  EXPECT_TRUE(owner.calls().empty());
}

// Only the two bus errors for a missing name count. The same suffix in another namespace, a
// non-D-Bus timeout and null are all false.
TEST(QuickHandoverRules, NoOwnerErrorsAreTheBusAnswersAboutAMissingName) {
  struct Case {
    const char* dbus_name;
    bool no_owner;
  } cases[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", true}, {"org.freedesktop.DBus.Error.NameHasNoOwner", true},
      {"org.freedesktop.DBus.Error.UnknownMethod", false}, {"org.freedesktop.DBus.Error.UnknownObject", false},
      {"org.freedesktop.DBus.Error.NoReply", false},       {"org.freedesktop.DBus.Error.AccessDenied", false},
      {"org.example.Error.ServiceUnknown", false},
  };
  for (const Case& c : cases) {
    GUnique<GError> error(g_dbus_error_new_for_dbus_error(c.dbus_name, "text"));
    EXPECT_EQ(is_no_owner_error(error.get()), c.no_owner) << c.dbus_name;
  }
  GUnique<GError> timed_out(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached"));
  EXPECT_FALSE(is_no_owner_error(timed_out.get()));
  EXPECT_FALSE(is_no_owner_error(nullptr));
}

// A display counts as configured when either variable is set and non-empty. For example, an empty
// DISPLAY with "wayland-0" is true, and two empty values are false.
TEST(QuickHandoverRules, ADisplayIsConfiguredByEitherVariableWhenNotEmpty) {
  struct Case {
    const char* display;
    const char* wayland_display;
    bool configured;
  } cases[] = {
      {nullptr, nullptr, false}, {"", nullptr, false},         {nullptr, "", false},    {"", "", false},
      {":0", nullptr, true},     {nullptr, "wayland-0", true}, {"", "wayland-0", true}, {":99", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_configured(c.display, c.wayland_display), c.configured)
        << (c.display ? c.display : "(unset)") << " / " << (c.wayland_display ? c.wayland_display : "(unset)");
  }
}

}  // namespace
}  // namespace tamble
