// The window layer driven through real windows: a shell with two windows of
// the window system, whose handles send their queries and actions from the
// main thread (carried out at once) and from another thread (posted to the
// event loop), also after a window is gone and after the loop has ended.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/main_thread.h"
#include "src/shell/shell.h"
#include "src/window/gtk_window_system.h"
#include "tests/shell/child_process_for_testing.h"

namespace tamble {
namespace {

using testing_support::PrivateSessionBus;
using testing_support::PrivateXServer;
using testing_support::TemporaryDirectory;

constexpr const char* kReceiveFailedText = "runtime error: failed to receive message from webview";
constexpr const char* kSendFailedText = "runtime error: failed to send message to the webview";

// What the child process found wrong; written out before it ends.
class Problems {
 public:
  void check(bool holds, const std::string& what) {
    if (holds) return;
    std::lock_guard lock(mutex_);
    found_.push_back(what);
  }
  template <class T>
  void expect_value(const Result<T>& got, const T& expected, const std::string& what) {
    check(got.ok(), what + ": failed with \"" + (got.ok() ? "" : got.error().message) + "\"");
    if (got.ok()) check(got.value() == expected, what + ": another answer");
  }
  template <class R>
  void expect_error(const R& got, const char* text, const std::string& what) {
    check(!got.ok(), what + ": succeeded");
    if (!got.ok()) check(got.error().message == text, what + ": failed with \"" + got.error().message + "\"");
  }
  [[noreturn]] void end() {
    std::lock_guard lock(mutex_);
    for (const std::string& what : found_) fprintf(stderr, "%s\n", what.c_str());
    fflush(stderr);
    _exit(found_.empty() ? 0 : 1);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> found_;
};

// An undecorated window of 320 by 200 on an empty page. The definition
// refers to `data_directory`'s text.
WindowDefinition window_definition(const char* label, const std::string& data_directory) {
  WindowDefinition d;
  d.label = label;
  d.location = WindowLocation{WindowLocation::Kind::kCustomScheme, "about:blank"};
  d.data_directory = data_directory;
  d.width = 320;
  d.height = 200;
  d.decorated = false;
  return d;
}

// Runs in the child, in `environment`: builds a shell without services, makes the windows
// "main" and "side" at the ready event and runs the loop until the last
// window is gone. Ends with 0 when every answer was as expected.
[[noreturn]] void drive_windows(const std::vector<std::pair<const char*, std::string>>& environment,
                                const std::string& data_directory) {
  for (const auto& [name, value] : environment) g_setenv(name, value.c_str(), TRUE);
  g_unsetenv("WAYLAND_DISPLAY");
  // A query that is never answered fails the test rather than hanging it.
  signal(SIGALRM, [](int) {
    static const char kText[] = "timed out: a window operation was never answered\n";
    (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
    _exit(2);
  });
  alarm(30);
  set_main_thread();

  static Problems problems;
  static std::thread worker;
  // The events main's two listeners heard, and whether on the main thread.
  static std::vector<std::pair<WindowEvent::Kind, bool>> main_events, worker_listener_events;
  static WindowPtr main_window, side_window;

  ShellBuilder builder;
  builder.window_system = make_gtk_window_system();
  static WindowSystem& window_system = *builder.window_system;
  builder.builtin_services_for_testing = [] { return std::vector<Service>{}; };
  builder.setup_hook = [data_directory](ShellHandle& handle) -> Result<void> {
    auto& shell = static_cast<Shell&>(handle);
    for (const char* label : {"main", "side"}) {
      Result<WindowPtr> made = shell.create_window(window_definition(label, data_directory));
      if (!made.ok()) return made.error();
    }
    main_window = handle.window_by_label("main");
    side_window = handle.window_by_label("side");
    problems.check(main_window && side_window, "both windows are registered");
    if (!main_window || !side_window) problems.end();

    // From the main thread a query is answered at once, and an action is
    // carried out before the call returns.
    problems.expect_value(side_window->is_visible(), true, "main thread: side is visible");
    problems.expect_value(side_window->is_decorated(), false, "main thread: side is undecorated");
    problems.expect_value(side_window->is_maximized(), false, "main thread: side is not maximized");
    problems.expect_value(side_window->inner_size(), PhysicalSize{320, 200}, "main thread: side's size");
    problems.check(side_window->hide().ok(), "main thread: hide side");
    problems.check(!gtk_widget_get_visible(GTK_WIDGET(gtk_window_for_testing(window_system, side_window->id()))),
                   "main thread: side is hidden when hide returns");
    problems.expect_value(side_window->is_visible(), false, "main thread: side answers hidden");
    problems.check(side_window->show().ok(), "main thread: show side");
    problems.expect_value(side_window->is_visible(), true, "main thread: side answers shown");
    // A close is posted even from the main thread: side is still there.
    problems.check(side_window->close().ok(), "main thread: close side");
    problems.check(gtk_window_for_testing(window_system, side_window->id()) != nullptr,
                   "main thread: side outlives its close call");
    problems.expect_value(side_window->is_visible(), true, "main thread: side answers after close call");

    problems.check(main_window
                       ->add_event_listener(
                           [](const WindowEvent& event) { main_events.emplace_back(event.kind, is_main_thread()); })
                       .ok(),
                   "main thread: listen to main");

    // From another thread every call is posted, and carried out by the loop
    // in posting order, after side's close: the worker's listener is not
    // there yet once its call has returned.
    std::promise<void> listening;
    worker = std::thread([&listening] {
      problems.check(main_window
                         ->add_event_listener([](const WindowEvent& event) {
                           worker_listener_events.emplace_back(event.kind, is_main_thread());
                         })
                         .ok(),
                     "worker: listen to main");
      listening.set_value();
      Result<std::vector<MonitorInfo>> monitors = main_window->available_monitors();
      problems.check(
          monitors.ok() && monitors.value().size() == 1 && monitors.value()[0].size == PhysicalSize{640, 480},
          "worker: one monitor of 640 by 480");
      problems.expect_value(main_window->inner_size(), PhysicalSize{320, 200}, "worker: main's size");
      problems.expect_value(main_window->is_fullscreen(), false, "worker: main is not fullscreen");
      problems.expect_value(main_window->is_minimized(), false, "worker: main is not minimized");
      problems.check(main_window->hide().ok(), "worker: hide main");
      problems.expect_value(main_window->is_visible(), false, "worker: main answers hidden");
      problems.check(main_window->show().ok(), "worker: show main");
      problems.expect_value(main_window->is_visible(), true, "worker: main answers shown");

      // Side's window is gone: its queries fail with the receive text at
      // once; an action is posted and dropped.
      problems.expect_error(side_window->is_visible(), kReceiveFailedText, "worker: query to closed side");
      problems.expect_error(side_window->inner_size(), kReceiveFailedText, "worker: size of closed side");
      problems.check(side_window->minimize().ok(), "worker: an action for closed side is posted");
      problems.check(main_window->close().ok(), "worker: close main");
    });
    listening.get_future().wait();
    problems.check(shell.event_listener_count_for_testing(main_window->id()) == 1,
                   "main thread: the worker's action waits for the loop");
    return ok();
  };

  Result<std::unique_ptr<Shell>> shell = build_shell(std::move(builder), Manifest{});
  problems.check(shell.ok(), "the shell is built");
  if (!shell.ok()) problems.end();

  run_event_loop(std::move(shell).value(), [](ShellHandle& handle, const RunEvent& event) {
    if (event.kind != RunEvent::Kind::kExit) return;
    worker.join();
    problems.check(handle.windows().empty() && handle.webviews().empty(), "exit: no window is left");
    problems.check(main_events.size() >= 2 &&
                       main_events[main_events.size() - 2].first == WindowEvent::Kind::kCloseRequested &&
                       main_events.back().first == WindowEvent::Kind::kDestroyed,
                   "exit: main's listener heard the close requested, then the destruction");
    problems.check(worker_listener_events == main_events, "exit: both listeners heard the same");
    for (const auto& [kind, on_main_thread] : main_events)
      problems.check(on_main_thread, "exit: main's listener is called on the main thread");

    // From the main thread, a query to a window that is gone.
    problems.expect_error(main_window->is_maximized(), kReceiveFailedText, "exit: query to closed main");
    // The loop has ended: nothing can be posted to it any more.
    problems.expect_error(main_window->close(), kSendFailedText, "exit: close after the loop ended");
    std::thread late([] {
      problems.expect_error(main_window->is_maximized(), kSendFailedText,
                            "exit: query from another thread after the loop ended");
      problems.expect_error(main_window->maximize(), kSendFailedText,
                            "exit: action from another thread after the loop ended");
    });
    late.join();
    problems.end();
  });
}

// Each window operation reaches GTK on the main thread and its answer comes
// back, from either thread; a window that is gone and a loop that has ended
// give their error texts and never leave a caller waiting. GTK runs in a
// child process, which ends before the X server is stopped.
TEST(WindowLayer, OperationsFromEitherThreadReachTheWindowsOrFailWithTheirTexts) {
  PrivateXServer x_server;
  ASSERT_FALSE(x_server.display().empty()) << "Xvfb did not start";
  // A bus of the test's own: without one, GIO would launch a session bus
  // that outlives the test.
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  TemporaryDirectory home;
  ASSERT_FALSE(home.path().empty());
  const std::vector<std::pair<const char*, std::string>> environment = {
      {"DISPLAY", x_server.display()},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"HOME", home.path()},
      {"XDG_RUNTIME_DIR", home.path()},
      {"XDG_CACHE_HOME", home.path() + "/cache"},
      {"XDG_DATA_HOME", home.path() + "/data"},
      {"XDG_CONFIG_HOME", home.path() + "/config"},
      {"NO_AT_BRIDGE", "1"},
      {"GTK_A11Y", "none"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
  };
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(drive_windows(environment, home.path() + "/web-data"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamble
