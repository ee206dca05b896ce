// The single-instance guard against a private dbus-daemon that each test
// starts and stops by its PID (tests/shell/child_process_for_testing.h). The first instance runs in this process with
// a fake shell; later launches are child processes of the helper binary.

#include "src/bus/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "src/base/glib_ptr.h"
#include "tests/shell/child_process_for_testing.h"
#include "tests/shell/single_instance_fakes.h"

namespace tamble {
namespace {

using namespace std::chrono_literals;
using testing_fakes::FakeShell;
using testing_fakes::FakeWebview;
using testing_fakes::FakeWindow;
using testing_support::PrivateSessionBus;

namespace fs = std::filesystem;

// The bus name the guard is expected to claim; tests compare guard_->bus_name against it, and
// call() and name_owner() address it.
const std::string kName = "com.pellmarrow.social.desktop.SingleInstance";
// Object path of the guard's object; call() sends every method call here.
const std::string kPath = "/com/pellmarrow/social/desktop/SingleInstance";
// Upper bound both for a child's exit in wait() and for its first output line in first_line().
constexpr auto kChildDeadline = 30s;

// A file that does not exist yet reads as an empty string, which lets first_line() keep polling
// until the child writes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path make_temp_dir() {
  // mkdtemp rewrites the trailing XXXXXX in place, which is why pattern.data() is passed; on
  // failure an empty path comes back and SetUp asserts against that.
  std::string pattern = (fs::temp_directory_path() / "tamble-si-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

// Every call of the handler, and how many ran at the same time.
struct Recorder {
  struct Call {
    std::vector<std::string> argv;
    std::string cwd;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  // active is the number of handler runs in progress at this moment; max_active is its peak, and a
  // peak of 1 means no two runs ever overlapped.
  int active = 0;
  int max_active = 0;
  // Sleep inside each handler run, taken outside the lock, so that overlapping runs would have
  // time to push max_active above 1.
  std::chrono::milliseconds delay{0};

  // The handler captures this, so the Recorder has to outlive the guard; the fixture resets guard_
  // in TearDown, before its members are destroyed.
  SecondInstanceHandler handler() {
    return [this](ShellHandle&, std::vector<std::string> argv, std::string cwd) {
      {
        std::lock_guard lock(mutex);
        // Increment and peak update happen in one locked step, so a concurrent run cannot slip in
        // between them.
        max_active = std::max(max_active, ++active);
      }
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mutex);
      --active;
      // A call is appended only after the sleep, so count() counts finished runs, not runs that
      // have merely started.
      calls.push_back({std::move(argv), std::move(cwd)});
      changed.notify_all();
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// remove_cwd deletes the working directory after the child has entered it; keep_stdin_open gives
// the child a pipe as standard input, and closing that pipe ends an owner-mode helper.
struct ChildOptions {
  std::vector<std::string> argv;  // raw bytes; argv[0] defaults to the helper's path
  std::map<std::string, std::string> env;
  std::optional<fs::path> cwd;
  bool remove_cwd = false;
  bool keep_stdin_open = false;
};

// A helper process, ended by its PID if it is still running at the end.
class Child {
 public:
  Child(const fs::path& dir, int index, ChildOptions options) {
    out_ = dir / ("out" + std::to_string(index));
    err_ = dir / ("err" + std::to_string(index));
    mark_ = dir / ("mark" + std::to_string(index));
    std::vector<std::string> argv = options.argv;
    // argv[0] defaults to the helper's path; execve below always runs the helper binary, whatever
    // argv[0] holds.
    if (argv.empty()) argv.emplace_back(TAMBLE_SINGLE_INSTANCE_HELPER);
    std::map<std::string, std::string> env;
    // Copies the parent's environment into a map, so later assignments override it; this is how
    // DBUS_SESSION_BUS_ADDRESS from SetUp reaches the child. Entries without '=' are dropped.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Each child gets its own mark file, so cleaned_up() reports on that child alone.
    env["TAMBLE_HELPER_MARK"] = mark_.string();
    // options.env is applied last and can therefore override any inherited variable, including the
    // mark.
    for (auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_entries;
    env_entries.reserve(env.size());
    for (auto& [k, v] : env) env_entries.emplace_back(k).append("=").append(v);
    // Everything the child needs is built before the fork.
    std::vector<char*> argv_ptrs, env_ptrs;
    // The pointer arrays point into argv and env_entries, which stay alive in the child's copy of
    // memory until execve replaces the process.
    for (auto& a : argv) argv_ptrs.push_back(a.data());
    argv_ptrs.push_back(nullptr);
    for (auto& e : env_entries) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();
    std::string out = out_.string(), err = err_.string();
    int in_pipe[2] = {-1, -1};
    // If the pipe cannot be made, no child is started and pid_ stays -1.
    if (options.keep_stdin_open && ::pipe(in_pipe) != 0) return;

    // From here on the child uses only buffers built above and plain system calls, until execve or
    // _exit.
    pid_ = ::fork();
    if (pid_ == 0) {
      // Output goes to files, so a test can read it after the child has ended; O_TRUNC empties any
      // earlier content.
      int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Exit codes 124 to 127 mark set-up failures in the child and stay apart from the helper's
      // own codes 0, 3 and 4.
      if (out_fd < 0 || err_fd < 0) ::_exit(126);
      ::dup2(out_fd, STDOUT_FILENO);
      ::dup2(err_fd, STDERR_FILENO);
      // The pipe's read end becomes standard input, and the child closes its copy of the write
      // end, so only the parent holds it and close_stdin() really delivers end of input.
      if (in_pipe[0] >= 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::close(in_pipe[1]);
      } else {
        // Without a pipe, standard input is /dev/null, so an owner-mode helper reads end of input
        // at once.
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
      }
      // chdir comes before rmdir: the child keeps a working directory that no longer exists, which
      // is the case the empty-cwd test needs.
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(125);
      if (options.remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(124);
      ::execve(TAMBLE_SINGLE_INSTANCE_HELPER, argv_ptrs.data(), env_ptrs.data());
      ::_exit(127);
    }
    // The parent keeps only the write end of the pipe.
    if (in_pipe[0] >= 0) {
      ::close(in_pipe[0]);
      stdin_ = in_pipe[1];
    }
  }
  // Kills and reaps only a child whose status has not been recorded yet, so a child already waited
  // for is never signalled.
  ~Child() {
    close_stdin();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 when the child did not end in time (it is then
  // killed) or ended by a signal.
  int wait() {
    // The status is cached, so calling wait() again returns the same value without another
    // waitpid.
    if (status_) return *status_;
    auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    int raw = 0;
    // Polls with WNOHANG every 2 ms instead of blocking, so the deadline can be enforced: a helper
    // that hangs is killed after 30 s and wait() returns -1.
    while (::waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        status_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    // Death by a signal is reported as -1, the same value as a timeout.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return *status_;
  }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    // Recording -1 keeps the destructor from signalling the child again.
    status_ = -1;
  }
  void close_stdin() {
    // Closing the write end is what lets the owner-mode helper's read loop return 0 and the helper
    // exit with 0.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Waits for standard output to hold a whole line.
  std::string first_line() {
    // Re-reads the whole file every 5 ms; output without a newline keeps it waiting, and after the
    // deadline it returns an empty string.
    auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = read_file(out_);
      if (auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  // The mark file exists only if the helper's clear_resource_tables ran, that is, if the shell's
  // exit clean-up happened.
  bool cleaned_up() const { return fs::exists(mark_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
  fs::path out_, err_, mark_;
};

// Each test gets its own temporary directory, its own private dbus-daemon and a fresh fake shell.
class SingleInstanceTest : public ::testing::Test {
 protected:
  // The bus address is exported here, before any guard is set up or any child is forked, so both
  // the guard in this process and every child reach the private daemon.
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    bus_ = std::make_unique<PrivateSessionBus>();
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    shell_ = std::make_unique<FakeShell>();
  }
  // Children go first and are killed if still running, the guard before the shell because its
  // thread calls into the shell, and the bus last, so nothing talks to a daemon that has stopped.
  void TearDown() override {
    children_.clear();
    guard_.reset();  // its thread calls into the shell
    shell_.reset();
    client_.reset();
    bus_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Child& spawn(ChildOptions options = {}) {
    // The current count is the index, which gives every child its own out, err and mark file
    // names.
    children_.push_back(std::make_unique<Child>(dir_, static_cast<int>(children_.size()), std::move(options)));
    return *children_.back();
  }

  // A failed ASSERT here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void set_up_guard() {
    auto made = setup_single_instance(*shell_, recorder_.handler());
    ASSERT_TRUE(made.ok());
    guard_ = std::move(*made);
  }
  void become_owner() {
    ASSERT_NO_FATAL_FAILURE(set_up_guard());
    ASSERT_TRUE(guard_->owner) << "the name was not acquired";
  }

  // Opens, on first use, a second connection separate from the guard's, so calls reach the guard
  // through the daemon as they would from another process; the message-bus flag registers the
  // connection with the bus.
  GDBusConnection* client() {
    if (!client_) {
      client_ = adopt_gref(g_dbus_connection_new_for_address_sync(
          bus_->address().c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr));
    }
    return client_.get();
  }

  // The reply of a call on the guard's object, or the error's D-Bus name.
  struct Reply {
    GUnique<GVariant> value;
    std::string error;
  };
  // Uses client() when via is null, with a 10 s timeout. error holds the remote D-Bus error name
  // when there is one, for example org.freedesktop.DBus.Error.InvalidArgs, and otherwise the local
  // message.
  Reply call(const char* interface_name, const char* method, GVariant* body, GDBusConnection* via = nullptr) {
    GErrorOut error;
    Reply reply;
    reply.value.reset(g_dbus_connection_call_sync(via ? via : client(), kName.c_str(), kPath.c_str(), interface_name,
                                                  method, body, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                  error.out()));
    if (error) {
      GUnique<char> remote(g_dbus_error_get_remote_error(error.get()));
      reply.error = remote ? remote.get() : error->message;
    }
    return reply;
  }

  // GetNameOwner returns an error while no one holds the name, which shows up here as nullopt;
  // tests use this as the check for whether the name is held.
  std::optional<std::string> name_owner() {
    GUnique<GVariant> reply(g_dbus_connection_call_sync(
        client(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kName.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
    if (!reply) return std::nullopt;
    const char* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
  }

  fs::path dir_;
  std::unique_ptr<PrivateSessionBus> bus_;
  Recorder recorder_;
  std::unique_ptr<FakeShell> shell_;
  // Optional, so TearDown can destroy the guard before the shell.
  std::optional<SingleInstanceGuard> guard_;
  GRef<GDBusConnection> client_;
  std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(SingleInstanceTest, OwnerHoldsTheNameAndServesTheObject) {
  become_owner();
  // The owner's unique connection name has to be the one the daemon reports as owning kName.
  GDBusConnection* owner = guard_->owner->connection();
  EXPECT_EQ(name_owner(), std::string(g_dbus_connection_get_unique_name(owner)));
  EXPECT_EQ(guard_->bus_name, kName);

  // The standard interfaces stay served beside the guard's own.
  EXPECT_EQ(call("org.freedesktop.DBus.Peer", "Ping", nullptr).error, "");
  EXPECT_EQ(call("org.freedesktop.DBus.Peer", "GetMachineId", nullptr).error, "");
  Reply all = call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.SingleInstance.DBus"));
  EXPECT_EQ(all.error, "");
  // An unknown method on the guard's interface is refused with UnknownMethod, not passed to the
  // handler.
  EXPECT_EQ(call("org.SingleInstance.DBus", "Other", nullptr).error, "org.freedesktop.DBus.Error.UnknownMethod");

  // A direct call reaches the handler and gets an empty method return.
  const char* const args[] = {"a", "b", nullptr};
  // The body (ass) carries an argv array and the cwd, the only shape the handler accepts.
  Reply ok_reply = call("org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(^ass)", args, "/w"));
  ASSERT_EQ(ok_reply.error, "");
  EXPECT_STREQ(g_variant_get_type_string(ok_reply.value.get()), "()");
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.calls[0].argv, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(recorder_.calls[0].cwd, "/w");
}

TEST_F(SingleInstanceTest, IntrospectionHasTheExactInterfaceLinesAndTheStandardInterfaces) {
  become_owner();
  Reply reply = call("org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  ASSERT_EQ(reply.error, "");
  const char* xml = nullptr;
  g_variant_get(reply.value.get(), "(&s)", &xml);
  std::string doc = xml;

  const std::string head = "<interface name=\"org.SingleInstance.DBus\">\n";
  size_t at = doc.find(head);
  ASSERT_NE(at, std::string::npos) << doc;
  // rfind finds the newline before the interface line, and +1 moves to the line's first character;
  // with no newline, npos + 1 wraps to 0. The distance to the tag is the indent, which must be 2.
  size_t line_start = doc.rfind('\n', at) + 1;
  int indent = static_cast<int>(at - line_start);
  EXPECT_EQ(indent, 2);
  // From the start of its line, the served text must match guard_interface_element for that indent
  // byte for byte.
  const std::string element = guard_interface_element(indent);
  EXPECT_EQ(doc.substr(line_start, element.size()), element) << doc;
  for (const char* name :
       {"org.freedesktop.DBus.Peer", "org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Properties"})
    EXPECT_NE(doc.find(std::string("<interface name=\"") + name + "\">"), std::string::npos) << name;

  // The document is one that D-Bus tools read.
  GErrorOut error;
  // Parsing the XML confirms that GDBus accepts it and sees ExecuteCallback with argv first and a
  // string second.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, error.out());
  ASSERT_TRUE(node) << error->message;
  GDBusInterfaceInfo* guard = g_dbus_node_info_lookup_interface(node, "org.SingleInstance.DBus");
  ASSERT_TRUE(guard);
  GDBusMethodInfo* method = g_dbus_interface_info_lookup_method(guard, "ExecuteCallback");
  ASSERT_TRUE(method);
  EXPECT_STREQ(method->in_args[0]->name, "argv");
  EXPECT_STREQ(method->in_args[1]->signature, "s");
  g_dbus_node_info_unref(node);
}

TEST_F(SingleInstanceTest, WrongSignatureGetsAnErrorAndNeverReachesTheHandler) {
  become_owner();
  const char* const strings[] = {"x", nullptr};
  // No body, cwd only, argv only, the two in reverse order, an extra integer, and a byte string in
  // place of the array: each must be refused with InvalidArgs.
  for (GVariant* body : {static_cast<GVariant*>(nullptr), g_variant_new("(s)", "x"), g_variant_new("(^as)", strings),
                         g_variant_new("(s^as)", "x", strings), g_variant_new("(^assi)", strings, "x", 1),
                         g_variant_new("(^ays)", "x", "y")}) {
    // A null body is labelled "()" in failure messages.
    std::string signature = body ? g_variant_get_type_string(body) : "()";
    Reply reply = call("org.SingleInstance.DBus", "ExecuteCallback", body);
    EXPECT_EQ(reply.error, "org.freedesktop.DBus.Error.InvalidArgs") << signature;
  }
  EXPECT_EQ(recorder_.count(), 0u);
  // The instance goes on serving.
  EXPECT_EQ(call("org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(^ass)", strings, "")).error, "");
  EXPECT_EQ(recorder_.count(), 1u);
}

TEST_F(SingleInstanceTest, SecondInstanceHandsOverSilentlyAndEndsWithZero) {
  become_owner();
  fs::path work = dir_ / "work";
  fs::create_directory(work);
  std::string helper = TAMBLE_SINGLE_INSTANCE_HELPER;
  // The argument with an invalid byte and the one with a space test that arguments travel one by
  // one and are made valid text on the way.
  Child& child = spawn({.argv = {helper, "--flag",
                                 "bad\xff"
                                 "byte",
                                 "two words"},
                        .cwd = work});
  // A second instance hands over, then ends with 0, prints nothing and still runs the exit
  // clean-up.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out(), "");
  EXPECT_EQ(child.err(), "");
  EXPECT_TRUE(child.cleaned_up()) << "the exit clean-up did not run";
  ASSERT_EQ(recorder_.count(), 1u);
  // The invalid byte arrives as U+FFFD; the argument count and the embedded space are kept.
  EXPECT_EQ(recorder_.calls[0].argv, (std::vector<std::string>{helper, "--flag",
                                                               "bad\uFFFD"
                                                               "byte",
                                                               "two words"}));
  // Compared with the canonical path, since the reported cwd is the child's resolved working
  // directory.
  EXPECT_EQ(recorder_.calls[0].cwd, fs::canonical(work).string());
  // The owner keeps its name.
  EXPECT_TRUE(name_owner());
}

// A working directory that was deleted, and one whose name is not valid text, both reach the
// handler as an empty cwd.
TEST_F(SingleInstanceTest, SecondInstanceSendsAnEmptyCwdWhenItHasNoUsableDirectory) {
  become_owner();
  fs::path removed = dir_ / "removed";
  fs::path not_text = dir_ / "dir\xff";
  fs::create_directory(removed);
  fs::create_directory(not_text);
  Child& a = spawn({.cwd = removed, .remove_cwd = true});
  EXPECT_EQ(a.wait(), 0);
  Child& b = spawn({.cwd = not_text});
  EXPECT_EQ(b.wait(), 0);
  ASSERT_EQ(recorder_.count(), 2u);
  for (const auto& c : recorder_.calls) {
    EXPECT_EQ(c.cwd, "");
    // No arguments: argument 0 alone.
    EXPECT_EQ(c.argv, std::vector<std::string>{TAMBLE_SINGLE_INSTANCE_HELPER});
  }
}

// Ten children start together and each handler run sleeps 30 ms; ten recorded calls with
// max_active of 1 show the runs were never concurrent.
TEST_F(SingleInstanceTest, TenLaunchesAtOnceAreServedOneAfterTheOther) {
  recorder_.delay = 30ms;
  become_owner();
  std::vector<Child*> launched;
  launched.reserve(10);
  for (int i = 0; i < 10; ++i) launched.push_back(&spawn());
  for (Child* c : launched) {
    EXPECT_EQ(c->wait(), 0);
    EXPECT_EQ(c->out() + c->err(), "");
  }
  EXPECT_EQ(recorder_.count(), 10u);
  EXPECT_EQ(recorder_.max_active, 1);
}

// Here the test's own client takes the name, so the child finds an owner without the object.
TEST_F(SingleInstanceTest, SecondInstanceEndsWithZeroWhenItsCallFails) {
  // Another process holds the name but serves no object: the call gets an
  // error reply.
  GUnique<GVariant> reply(g_dbus_connection_call_sync(client(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", kName.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
  // The child's call then fails, yet the child still ends with 0 in silence and runs the clean-up.
  ASSERT_TRUE(reply);
  Child& child = spawn();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.out() + child.err(), "");
  EXPECT_TRUE(child.cleaned_up());
}

// release_on_exit gives up the name only for a kExit event; a kReady event leaves it held.
TEST_F(SingleInstanceTest, ExitReleasesTheNameSoTheNextLaunchIsFirst) {
  become_owner();
  RunEvent ready{.kind = RunEvent::Kind::kReady};
  release_on_exit(*guard_, ready);
  EXPECT_TRUE(name_owner()) << "only the exit event releases the name";
  RunEvent exit_event{.kind = RunEvent::Kind::kExit};
  release_on_exit(*guard_, exit_event);
  EXPECT_FALSE(name_owner());

  // A new helper in owner mode acquires the name at once and reports it as its first line.
  Child& next = spawn({.env = {{"TAMBLE_HELPER_MODE", "owner"}}, .keep_stdin_open = true});
  EXPECT_EQ(next.first_line(), "owner");
  next.close_stdin();
  EXPECT_EQ(next.wait(), 0);
}

// SIGKILL lets none of the helper's own release code run, so only the daemon noticing the closed
// connection frees the name; the test polls for up to 10 s before it takes the name itself.
TEST_F(SingleInstanceTest, AKilledOwnerLosesTheName) {
  Child& first = spawn({.env = {{"TAMBLE_HELPER_MODE", "owner"}}, .keep_stdin_open = true});
  ASSERT_EQ(first.first_line(), "owner");
  first.kill_hard();
  // The daemon drops the name when it sees the connection close.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (name_owner() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  become_owner();
}

// An address that cannot be parsed leaves the guard with no owner but still with its bus name;
// release_on_exit must cope with that.
TEST_F(SingleInstanceTest, AnAddressThatCannotBeReadMeansNoGuard) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "not an address", 1);
  ASSERT_NO_FATAL_FAILURE(set_up_guard());
  EXPECT_FALSE(guard_->owner);
  EXPECT_EQ(guard_->bus_name, kName);
  release_on_exit(*guard_, RunEvent{.kind = RunEvent::Kind::kExit});

  // Every launch then goes on by itself.
  Child& other = spawn();
  // With no bus, the setup in the helper returns, so it prints "went on" and exits with 3.
  EXPECT_EQ(other.wait(), 3);
  EXPECT_EQ(other.out(), "went on\n");
  EXPECT_EQ(other.err(), "");
}

TEST_F(SingleInstanceTest, NoBusAtTheAddressMeansNoGuard) {
  // A socket path inside the test directory that nothing listens on.
  std::string nowhere = "unix:path=" + (dir_ / "nobody-listens").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(set_up_guard());
  EXPECT_FALSE(guard_->owner);
  EXPECT_EQ(guard_->bus_name, kName);
}

// An address that is not valid text is skipped in favour of XDG_RUNTIME_DIR/bus, where the private
// daemon listens.
TEST_F(SingleInstanceTest, AnAddressThatIsNotTextFallsBackToTheRuntimeDirectory) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/\xff", 1);
  ::setenv("XDG_RUNTIME_DIR", bus_->directory().c_str(), 1);  // the daemon listens on DIR/bus
  become_owner();
  EXPECT_TRUE(name_owner());
}

// The program's handler, with fake windows.
TEST(SecondInstanceHandler, UnminimizesThenFocusesTheMainWindow) {
  FakeShell shell;
  auto main_window = std::make_shared<FakeWindow>("main", 1);
  shell.add_window(main_window);
  shell.add_webview(std::make_shared<FakeWebview>("main", main_window));
  // The main window holds the web view labelled main, so the handler unminimizes it and then
  // focuses it, in that order.
  on_second_instance(shell, {"tamble-desktop"}, "/");
  EXPECT_EQ(main_window->calls(), (std::vector<std::string>{"unminimize", "set_focus"}));

  // A failed post does not stop the second operation.
  main_window->fail_actions = true;
  // With fail_actions set, both operations are still attempted: 2 earlier calls plus 2 failed ones
  // make 4.
  on_second_instance(shell, {}, "");
  EXPECT_EQ(main_window->calls().size(), 4u);
}

TEST(SecondInstanceHandler, DoesNothingWithoutAWindowThatOnlyHoldsItsOwnLabel) {
  // Layouts in which the handler must call nothing on the window.
  struct Case {
    const char* what;
    const char* window_label;
    std::vector<const char*> view_labels;
  };
  for (const Case& c : {
           Case{"no web view main", "main", {"other"}},
           Case{"a foreign web view in main", "main", {"main", "other"}},
           Case{"web view main in another window", "side", {"main"}},
           // No web view at all, as before `main` is made (whose window is
           // registered before its web view).
           Case{"window main without any web view", "main", {}},
       }) {
    FakeShell shell;
    auto window = std::make_shared<FakeWindow>(c.window_label, 7);
    shell.add_window(window);
    for (const char* label : c.view_labels) shell.add_webview(std::make_shared<FakeWebview>(label, window));
    on_second_instance(shell, {}, "");
    EXPECT_EQ(window->calls(), std::vector<std::string>{}) << c.what;
  }
}

TEST(SecondInstanceHandler, FindsTheWindowAmongOthers) {
  FakeShell shell;
  auto side = std::make_shared<FakeWindow>("side", 2);
  auto main_window = std::make_shared<FakeWindow>("main", 1);
  shell.add_window(side);
  shell.add_window(main_window);
  shell.add_webview(std::make_shared<FakeWebview>("side", side));
  shell.add_webview(std::make_shared<FakeWebview>("main", main_window));
  // Lookup goes through the web view's label to its window; an unknown label gives nullptr.
  EXPECT_EQ(find_window_by_label(shell, "main"), main_window);
  EXPECT_EQ(find_window_by_label(shell, "absent"), nullptr);
}

// The service carries a setup hook and a run-event hook and has no route.
TEST(SingleInstanceService, HooksAreWiredUnderItsName) {
  Service service = make_single_instance_service(on_second_instance);
  EXPECT_EQ(service.name, "single-instance");
  EXPECT_TRUE(service.setup);
  EXPECT_TRUE(service.run_event);
  EXPECT_FALSE(service.route);
}

}  // namespace
}  // namespace tamble
