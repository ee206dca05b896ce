#pragma once
// Helpers for shell tests that need a process of their own: a private
// session bus and a private X server. Each is ended by its PID and its files
// are removed when the helper goes out of scope, also when a test fails.

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/child_exit.h"

namespace tamble::testing_support {

// A child process whose standard output is read by the test. Its standard
// error goes to `error_file` when one is given.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& error_file = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!error_file.empty())
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The first line of standard output, without its newline; nothing when
  // none comes before the deadline.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (out_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char* made = g_dir_make_tmp("tamble-test-XXXXXX", nullptr);
    if (made) path_ = made;
    g_free(made);
  }
  ~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A dbus-daemon of the test's own, listening on the socket "bus" in a
// temporary directory, with an allow-all policy and no service directories
// (so that nothing is activated behind the test's back). The daemon's own
// notes (such as a refused fd limit) go to "bus.log" beside it.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    if (dir_.path().empty()) return;
    const std::string config = dir_.path() + "/bus.conf";
    const std::string contents =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" +
        dir_.path() +
        "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n";
    if (!g_file_set_contents(config.c_str(), contents.c_str(), -1, nullptr)) return;
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                    dir_.path() + "/bus.log");
    if (!daemon_->started()) return;
    if (auto line = daemon_->read_line(std::chrono::seconds(10))) address_ = *line;
  }
  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }
  // The directory that holds the socket "bus".
  const std::string& directory() const { return dir_.path(); }

 private:
  TemporaryDirectory dir_;
  std::optional<ChildProcess> daemon_;
  std::string address_;
};

// An Xvfb of the test's own on a free display number.
class PrivateXServer {
 public:
  PrivateXServer() : server_({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}) {
    if (!server_.started()) return;
    if (auto line = server_.read_line(std::chrono::seconds(20)); line && !line->empty()) display_ = ":" + *line;
  }
  // Empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  ChildProcess server_;
  std::string display_;
};

// Runs `command` (argv) to its end, with a deadline; true when it exited 0.
inline bool run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  const std::optional<int> status = wait_for_exit(pid, limit);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Iterates GLib's default main context on the calling thread until `done`
// holds or the deadline passes; returns `done()`.
template <class Done>
bool iterate_default_context_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) g_usleep(2000);
  }
  return true;
}

}  // namespace tamble::testing_support
