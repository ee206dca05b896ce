#include "src/window/raw_input.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "src/base/main_thread.h"
#include "tests/shell/child_process_for_testing.h"

namespace tamble {
namespace {

using namespace std::chrono_literals;
using testing_support::iterate_default_context_until;
using testing_support::PrivateXServer;
using testing_support::run_to_end;

TEST(RawInputReader, WithoutADisplayNothingStarts) {
  // GTK is not initialised here, so there is no default display.
  ASSERT_EQ(gdk_display_get_default(), nullptr);
  set_main_thread();
  EXPECT_EQ(start_raw_input_reader([](const RawInputEvent&) { ADD_FAILURE() << "no reader"; }), nullptr);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs in the child: starts GTK and the reader, makes input with xdotool,
// first while nobody listens, when nothing may arrive, and then once the
// reader listens; ends with 0 once every kind of raw event has arrived on
// the main thread.
[[noreturn]] void make_input_and_wait_for_raw_events() {
  if (!gtk_init_check(nullptr, nullptr)) _exit(3);
  set_main_thread();
  std::set<std::pair<RawInputType, int>> seen;
  bool off_main_thread = false;
  std::shared_ptr<RawInputReader> reader = start_raw_input_reader([&](const RawInputEvent& event) {
    off_main_thread |= !is_main_thread();
    seen.insert({event.type, event.type == RawInputType::kMotion ? 0 : event.detail});
  });
  if (!reader) _exit(7);
  const auto make_input = [](int attempt) {
    // A relative move: xdotool's absolute move made no raw motion on Xvfb.
    return run_to_end(
        {"xdotool", "mousemove_relative", "--", std::to_string(5 + attempt), "7", "click", "3", "key", "a"}, 10s);
  };
  if (!make_input(0)) _exit(4);
  iterate_default_context_until([] { return false; }, 1s);
  if (!seen.empty()) _exit(8);

  reader->listen();
  const auto has = [&](RawInputType type, int detail) { return seen.contains({type, detail}); };
  const auto has_key = [&](RawInputType type) {
    return std::ranges::any_of(seen, [&](const auto& event) { return event.first == type && event.second > 0; });
  };
  bool all = false;
  for (int attempt = 1; attempt < 6 && !all; ++attempt) {
    if (!make_input(attempt)) _exit(4);
    all = iterate_default_context_until(
        [&] {
          return has(RawInputType::kMotion, 0) && has(RawInputType::kButtonPress, 3) &&
                 has(RawInputType::kButtonRelease, 3) && has_key(RawInputType::kKeyPress) &&
                 has_key(RawInputType::kKeyRelease);
        },
        2s);
  }
  if (!all) {
    for (const auto& [type, detail] : seen) fprintf(stderr, "seen %d %d\n", static_cast<int>(type), detail);
    _exit(5);
  }
  _exit(off_main_thread ? 6 : 0);
}

// Input made with xdotool arrives as raw events on the main thread once the
// reader listens, and not before. GTK and
// the reader run in a child process, which ends before the X server is
// stopped: the reader's connection is never closed under it.
TEST(RawInputReader, ForwardsRawEventsOnX11) {
  PrivateXServer x_server;
  ASSERT_FALSE(x_server.display().empty()) << "Xvfb did not start";
  g_setenv("DISPLAY", x_server.display().c_str(), TRUE);
  g_unsetenv("WAYLAND_DISPLAY");
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(make_input_and_wait_for_raw_events(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamble
