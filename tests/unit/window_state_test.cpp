// Capture, restore and tracking of a window, the hooks and the commands of
// the window-state service, against a fake window and a fake shell.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "src/base/main_thread.h"
#include "src/base/thread_pool.h"
#include "src/window_state/window_state.h"

namespace tamble {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A window with scripted answers that records every call, can be told to fail
// any call by name, and carries its listener so tests can deliver events.
class FakeWindow : public WindowHandle {
 public:
  // The label defaults to "main", which is the label the cache entries in these tests are keyed
  // by.
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  // Each query returns the matching field, and each successful action updates it, so a later query
  // sees that action's effect.
  PhysicalSize size{800, 600};
  PhysicalPosition position{10, 20};
  bool fullscreen = false, minimized = false, maximized = false, decorated = false, visible = false;
  // One 1920 by 1080 monitor at the origin, so the default position 10,20 lies on it.
  std::vector<MonitorInfo> monitors{{{0, 0}, {1920, 1080}}};

  // The name of each call, with a setter's arguments in parentheses, in the order made; tests
  // compare whole sequences.
  std::vector<std::string> calls;
  // A call fails when either its full name (such as "set_size(900,600)") or its part before the
  // parenthesis (such as "set_size") is listed here.
  std::set<std::string> failing;
  std::set<std::thread::id> threads;  // the threads the calls were made on
  // Runs on every call after it is logged and before it answers, which lets a test look at shared
  // state in the middle of a call.
  std::function<void(const std::string&)> on_call;
  // Filled by add_event_listener; deliver calls every listener in the order they were added.
  std::vector<std::function<void(const WindowEvent&)>> listeners;

  void deliver(const WindowEvent& event) {
    for (auto& listener : listeners) listener(event);
  }

  const std::string& label() const override { return label_; }
  uint64_t id() const override { return 1; }

  // Each query answers with its field's value at the time of the call, or with the scripted error.
  Result<PhysicalSize> inner_size() override { return answer("inner_size", size); }
  Result<PhysicalPosition> outer_position() override { return answer("outer_position", position); }
  Result<bool> is_fullscreen() override { return answer("is_fullscreen", fullscreen); }
  Result<bool> is_minimized() override { return answer("is_minimized", minimized); }
  Result<bool> is_maximized() override { return answer("is_maximized", maximized); }
  Result<bool> is_decorated() override { return answer("is_decorated", decorated); }
  Result<bool> is_visible() override { return answer("is_visible", visible); }
  Result<std::vector<MonitorInfo>> available_monitors() override { return answer("available_monitors", monitors); }

  Result<void> maximize() override {
    return act("maximize", [&] { maximized = true; });
  }
  Result<void> unmaximize() override {
    return act("unmaximize", [&] { maximized = false; });
  }
  Result<void> minimize() override {
    return act("minimize", [&] { minimized = true; });
  }
  Result<void> unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  Result<void> show() override {
    return act("show", [&] { visible = true; });
  }
  Result<void> hide() override {
    return act("hide", [&] { visible = false; });
  }
  Result<void> close() override {
    return act("close", [] {});
  }
  // Setter names carry their arguments, so the call log shows exactly what was applied.
  Result<void> set_decorations(bool d) override {
    return act(std::string("set_decorations(") + (d ? "true" : "false") + ")", [&] { decorated = d; });
  }
  Result<void> set_fullscreen(bool f) override {
    return act(std::string("set_fullscreen(") + (f ? "true" : "false") + ")", [&] { fullscreen = f; });
  }
  Result<void> set_size(Size s) override {
    // A logical size is logged without values and changes nothing; only a physical size updates
    // the field.
    if (!std::holds_alternative<PhysicalSize>(s)) return act("set_size(logical)", [] {});
    auto p = std::get<PhysicalSize>(s);
    return act("set_size(" + std::to_string(p.width) + "," + std::to_string(p.height) + ")", [&, p] { size = p; });
  }
  Result<void> set_position(Position s) override {
    if (!std::holds_alternative<PhysicalPosition>(s)) return act("set_position(logical)", [] {});
    auto p = std::get<PhysicalPosition>(s);
    return act("set_position(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")", [&, p] { position = p; });
  }
  Result<void> set_focus() override {
    return act("set_focus", [] {});
  }
  Result<void> start_dragging() override {
    return act("start_dragging", [] {});
  }
  // The listener is stored only when the call is not set to fail, because act skips the change on
  // failure.
  Result<void> add_event_listener(std::function<void(const WindowEvent&)> listener) override {
    return act("add_event_listener", [&] { listeners.push_back(std::move(listener)); });
  }

 private:
  // Logs the call and its thread, runs on_call, then sets `failed` from the full name or the base
  // name. An error is built on every call, but the callers return it only when `failed` is set.
  Error record(const std::string& name, bool& failed) {
    calls.push_back(name);
    threads.insert(std::this_thread::get_id());
    if (on_call) on_call(name);
    // For "set_size(900,600)" the base is "set_size". For a name without "(", find gives npos and
    // substr keeps the whole name.
    std::string base = name.substr(0, name.find('('));
    failed = failing.contains(name) || failing.contains(base);
    return make_error("fake failure: " + name);
  }
  template <class T>
  Result<T> answer(const std::string& name, T value) {
    bool failed;
    Error error = record(name, failed);
    if (failed) return error;
    return value;
  }
  template <class F>
  Result<void> act(const std::string& name, F apply) {
    bool failed;
    Error error = record(name, failed);
    if (failed) return error;
    apply();
    return ok();
  }

  std::string label_;
};

// The shell as the service sees it: a run time of its own and a window
// registry.
class FakeShell : public ShellHandle {
 public:
  // window_by_label returns the first window with a matching label, so removing one from here
  // hides it from the service.
  std::vector<std::shared_ptr<FakeWindow>> open_windows;

  [[noreturn]] const Manifest& manifest() const override { std::abort(); }  // not used by this service
  // Work that the service hands to its run time goes to this pool of two threads.
  ThreadPool& runtime() override { return pool_; }
  WindowPtr window_by_label(std::string_view label) override {
    for (auto& w : open_windows)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<WindowPtr> windows() override { return {open_windows.begin(), open_windows.end()}; }
  WebviewPtr webview_by_label(std::string_view) override { return nullptr; }
  std::vector<WebviewPtr> webviews() override { return {}; }
  void clear_resource_tables() override {}

 private:
  ThreadPool pool_{2};
};

// The same save-and-restore helper as in the state file tests: a null value unsets the variable,
// and the destructor restores the old value or unsets it again.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Reads the whole file in binary mode, so that the written text can be compared byte for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every flag set; captures and restores with this value ask and apply everything.
constexpr WindowSnapshotFlags kAll = WindowSnapshotFlags::all();
// Builds flags from raw bits and dereferences the result without a check, so callers pass only bit
// values that from_bits accepts.
WindowSnapshotFlags only(uint32_t bits) { return *WindowSnapshotFlags::from_bits(bits); }
using F = WindowSnapshotFlags;

// --- Flags ----------------------------------------------------------------

TEST(WindowSnapshotFlags, SixtyFourAndMoreAreRefused) {
  // Zero is accepted and 63 keeps its bits. Any value of 64 or more is refused with a message that
  // names the value.
  EXPECT_TRUE(WindowSnapshotFlags::from_bits(0).ok());
  EXPECT_EQ(WindowSnapshotFlags::from_bits(63)->bits(), 63u);
  for (uint32_t bits : {64u, 65u, 4294967295u}) {
    auto flags = WindowSnapshotFlags::from_bits(bits);
    ASSERT_FALSE(flags.ok());
    EXPECT_EQ(flags.error().message, "Invalid state flags bits: " + std::to_string(bits));
  }
}

TEST(WindowSnapshot, DefaultRecord) {
  // A default record has zero geometry, visible and decorated set, and maximized and fullscreen
  // clear. Changing any field, even prev_y, makes it no longer default.
  WindowSnapshot s;
  EXPECT_TRUE(s.is_default());
  EXPECT_EQ(s, (WindowSnapshot{0, 0, 0, 0, 0, 0, false, true, true, false}));
  s.prev_y = 1;
  EXPECT_FALSE(s.is_default());
}

// --- Capture --------------------------------------------------------------

TEST(CaptureWindowState, NormalWindowInQueryOrder) {
  FakeWindow w;
  w.fullscreen = true;
  w.decorated = true;
  w.visible = true;
  // prev_x and prev_y (5,6) are never captured and survive; every other field takes the window's
  // value.
  WindowSnapshot s{1, 1, 1, 1, 5, 6, true, false, false, false};
  ASSERT_TRUE(capture_window_state(w, s, kAll).ok());
  EXPECT_THAT(w.calls, ElementsAre("is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "is_visible",
                                   "inner_size", "outer_position"));
  EXPECT_EQ(s, (WindowSnapshot{800, 600, 10, 20, 5, 6, false, true, true, true}));
}

TEST(CaptureWindowState, MaximizedOrMinimizedWindowKeepsItsEarlierGeometry) {
  // A maximized or a minimized window is not asked for size or position, so the record keeps
  // 900x500 at 100,80.
  for (bool maximized : {true, false}) {
    FakeWindow w;
    w.maximized = maximized;
    w.minimized = !maximized;
    WindowSnapshot s{900, 500, 100, 80, 0, 0, false, true, true, false};
    ASSERT_TRUE(capture_window_state(w, s, kAll).ok());
    // The maximized field follows the window. Minimized has no field, and visible, decorated and
    // fullscreen take the window's false values.
    EXPECT_EQ(s, (WindowSnapshot{900, 500, 100, 80, 0, 0, maximized, false, false, false})) << maximized;
    EXPECT_THAT(w.calls, ElementsAre("is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "is_visible"));
  }
}

TEST(CaptureWindowState, ZeroSizeKeepsTheSizeAndFullscreenGeometryIsTaken) {
  FakeWindow w;
  // A reported width of zero stores neither dimension, so the record keeps 900 by 500 even though
  // the height was 600.
  w.size = {0, 600};
  WindowSnapshot s{900, 500, 0, 0, 0, 0, false, true, true, false};
  ASSERT_TRUE(capture_window_state(w, s, kAll).ok());
  EXPECT_EQ(s.width, 900u);
  EXPECT_EQ(s.height, 500u);

  // Fullscreen does not block geometry: the fullscreen size and position replace the record's, so
  // x goes from 40 to 0.
  w.size = {1920, 1080};
  w.position = {0, 0};
  w.fullscreen = true;
  s.x = 40;
  ASSERT_TRUE(capture_window_state(w, s, kAll).ok());
  EXPECT_EQ(s, (WindowSnapshot{1920, 1080, 0, 0, 0, 0, false, false, false, true}));
}

TEST(CaptureWindowState, AsksOnlyWhatTheFlagsCover) {
  struct Case {
    uint32_t flags;
    std::vector<std::string> calls;
  } cases[] = {
      {0, {}},
      {F::kVisible, {"is_visible"}},
      {F::kMaximized, {"is_maximized"}},
      {F::kDecorations | F::kFullscreen, {"is_fullscreen", "is_decorated"}},
      {F::kSize, {"is_maximized", "is_minimized", "inner_size"}},
      {F::kPosition, {"is_maximized", "is_minimized", "outer_position"}},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    WindowSnapshot s;
    ASSERT_TRUE(capture_window_state(w, s, only(c.flags)).ok());
    EXPECT_EQ(w.calls, c.calls) << c.flags;
  }
}

TEST(CaptureWindowState, FailedQueryEndsItAndKeepsWhatWasWritten) {
  FakeWindow w;
  w.fullscreen = true;
  w.visible = true;
  // Queries made before is_decorated have already stored maximized false and fullscreen true. The
  // fields after it, including visible, keep their old values.
  w.failing = {"is_decorated"};
  WindowSnapshot s{1, 1, 1, 1, 0, 0, true, false, true, false};
  auto captured = capture_window_state(w, s, kAll);
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error().message, "fake failure: is_decorated");
  EXPECT_EQ(s, (WindowSnapshot{1, 1, 1, 1, 0, 0, false, false, true, true}));
}

// --- Restore --------------------------------------------------------------

class Restore : public ::testing::Test {
 protected:
  FakeWindow w;
  WindowSnapshotCache cache;
  // The lock that tracking checks, so that it can drop events caused by a restore.
  RestoringLock restoring;

  Result<void> restore(WindowSnapshotFlags flags = kAll) { return restore_state(w, cache, restoring, flags); }
};

TEST_F(Restore, MaximizedEntryGoesBackToItsNormalPlaceThenMaximizes) {
  // The entry is maximized, so its normal place is prev_x,prev_y (100,80) with 900 by 600, not x,y
  // (0,0).
  cache.entries["main"] = {900, 600, 0, 0, 100, 80, true, true, false, false};
  ASSERT_TRUE(restore().ok());
  // The order is decorations, monitor check, position, size, maximize and fullscreen, then show
  // and focus because visible is set. The entry itself is left unchanged.
  EXPECT_THAT(w.calls, ElementsAre("set_decorations(false)", "available_monitors", "set_position(100,80)",
                                   "set_size(900,600)", "maximize", "set_fullscreen(false)", "show", "set_focus"));
  EXPECT_EQ(cache.entries["main"], (WindowSnapshot{900, 600, 0, 0, 100, 80, true, true, false, false}));
}

TEST_F(Restore, PositionOnlyWhenAMonitorHoldsACorner) {
  // A window is placed only if one of its corners lies on some monitor. A monitor's own right and
  // bottom edges count as outside it, while a corner at x + width counts as on the next monitor.
  const MonitorInfo left{{0, 0}, {1920, 1080}}, right{{1920, 0}, {1920, 1080}};
  struct Case {
    const char* what;
    std::vector<MonitorInfo> monitors;
    // In the wrapping case, x + width = INT32_MAX - 100 + 200 wraps to INT32_MIN + 99, which lies
    // on the 1000-wide monitor that starts at INT32_MIN.
    int32_t x, y;
    uint32_t width, height;
    bool placed;
  } cases[] = {
      {"inside", {left}, 100, 100, 800, 600, true},
      {"on the right edge of the only monitor", {left}, 1920, 100, 800, 600, false},
      {"on the left edge of the second monitor", {left, right}, 1920, 100, 800, 600, true},
      {"straddling two monitors", {left, right}, 1500, 100, 800, 600, true},
      {"below the bottom edge", {left}, 100, 1080, 800, 600, false},
      {"all four corners off (monitor unplugged)", {left}, -5000, -5000, 800, 600, false},
      {"only the bottom-right corner on", {left}, -799, -599, 800, 600, true},
      {"right corner exactly at the monitor's left edge", {right}, 1120, 100, 800, 600, true},
      {"no monitors", {}, 100, 100, 800, 600, false},
      // x + width wraps in 32 bits onto a monitor far to the left.
      {"corner sum wraps", {{{INT32_MIN, 0}, {1000, 1080}}}, INT32_MAX - 100, 10, 200, 100, true},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.monitors = c.monitors;
    WindowSnapshotCache entries;
    // The entry is not maximized, so x,y is the position asked for.
    entries.entries["main"] = {c.width, c.height, c.x, c.y, 0, 0, false, true, false, false};
    ASSERT_TRUE(restore_state(window, entries, restoring, kAll).ok()) << c.what;
    std::string set_position = "set_position(" + std::to_string(c.x) + "," + std::to_string(c.y) + ")";
    // The window counts as placed only if exactly one set_position with the entry's x,y was made.
    bool placed = std::count(window.calls.begin(), window.calls.end(), set_position) == 1;
    EXPECT_EQ(placed, c.placed) << c.what;
    // The size and the other steps are applied either way.
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(),
                         "set_size(" + std::to_string(c.width) + "," + std::to_string(c.height) + ")"),
              1)
        << c.what;
  }
}

TEST_F(Restore, NeverHidesAndAppliesDecorationsAndFullscreen) {
  // The entry is not visible, yet no hide is called, and without show there is no focus either.
  // Position 0,0 lies on the monitor.
  cache.entries["main"] = {1920, 1080, 0, 0, 0, 0, false, false, true, true};
  ASSERT_TRUE(restore().ok());
  EXPECT_THAT(w.calls, ElementsAre("set_decorations(true)", "available_monitors", "set_position(0,0)",
                                   "set_size(1920,1080)", "set_fullscreen(true)"));
}

TEST_F(Restore, AppliesOnlyWhatTheFlagsCover) {
  cache.entries["main"] = {900, 600, 5, 5, 0, 0, true, true, true, true};
  // Size and visibility only: there is no decorations, monitor, position, maximize or fullscreen
  // call.
  ASSERT_TRUE(restore(only(F::kSize | F::kVisible)).ok());
  EXPECT_THAT(w.calls, ElementsAre("set_size(900,600)", "show", "set_focus"));
}

TEST_F(Restore, FailedStepEndsItAndKeepsEarlierSteps) {
  cache.entries["main"] = {900, 600, 5, 5, 0, 0, false, true, true, false};
  // Listed by its base name, so set_size fails with any arguments, while the error carries the
  // full call name.
  w.failing = {"set_size"};
  auto restored = restore();
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().message, "fake failure: set_size(900,600)");
  EXPECT_THAT(w.calls,
              ElementsAre("set_decorations(true)", "available_monitors", "set_position(5,5)", "set_size(900,600)"));
  // A failed restore does not change the entry at all.
  EXPECT_EQ(cache.entries["main"], (WindowSnapshot{900, 600, 5, 5, 0, 0, false, true, true, false}));
}

TEST_F(Restore, NoEntryOrDefaultEntryCapturesANewRecordAndShows) {
  for (bool default_entry : {false, true}) {
    FakeWindow window;
    window.size = {0, 0};  // taken as it is
    window.maximized = true;
    WindowSnapshotCache entries;
    entries.entries["other"] = {1, 2, 3, 4, 5, 6, true, true, true, true};
    if (default_entry) entries.entries["main"] = WindowSnapshot{};
    ASSERT_TRUE(restore_state(window, entries, restoring, kAll).ok());
    // A new record is captured in a different order from capture_window_state, without
    // is_minimized. Show and focus follow because the visible flag is set, even though the window
    // reported itself hidden.
    EXPECT_THAT(window.calls, ElementsAre("inner_size", "outer_position", "is_maximized", "is_visible", "is_decorated",
                                          "is_fullscreen", "show", "set_focus"));
    // The maximized window still has its geometry taken here, zero size included, and the other
    // entry is untouched.
    EXPECT_EQ(entries.entries["main"], (WindowSnapshot{0, 0, 10, 20, 0, 0, true, false, false, false}));
    EXPECT_EQ(entries.entries.size(), 2u);
  }
}

TEST_F(Restore, NewRecordWithoutVisibleFlagIsNotShown) {
  // Without the visible flag the new record is captured but not shown, and its other fields keep
  // their default values.
  ASSERT_TRUE(restore(only(F::kSize | F::kPosition)).ok());
  EXPECT_THAT(w.calls, ElementsAre("inner_size", "outer_position"));
  EXPECT_EQ(cache.entries["main"], (WindowSnapshot{800, 600, 10, 20, 0, 0, false, true, true, false}));
}

TEST_F(Restore, FailedQueryOfANewRecordStoresNothing) {
  // A failed query while capturing a new record stores no entry at all and skips showing.
  w.failing = {"is_visible"};
  EXPECT_FALSE(restore().ok());
  EXPECT_THAT(cache.entries, IsEmpty());
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "show"), 0);
}

TEST_F(Restore, HoldsBothLocksThroughout) {
  cache.entries["main"] = {900, 600, 5, 5, 0, 0, false, true, true, false};
  std::vector<std::pair<bool, bool>> free_during_calls;
  // on_call runs inside every window call, so each probe sees the locks as the restore holds them
  // at that moment.
  w.on_call = [&](const std::string&) {
    // Tried from another thread, as a worker would.
    free_during_calls.push_back(std::async(std::launch::async, [&] {
                                  bool restoring_free = restoring.try_lock();
                                  if (restoring_free) restoring.unlock();
                                  bool cache_free = cache.mutex.try_lock();
                                  if (cache_free) cache.mutex.unlock();
                                  return std::pair{restoring_free, cache_free};
                                }).get());
  };
  ASSERT_TRUE(restore().ok());
  ASSERT_FALSE(free_during_calls.empty());
  // Every probe must find both taken, so the restoring lock and the cache mutex stay held from the
  // first window call to the last.
  for (auto [restoring_free, cache_free] : free_during_calls) {
    EXPECT_FALSE(restoring_free);
    EXPECT_FALSE(cache_free);
  }
  // Afterwards both can be taken again, so neither one is left locked.
  EXPECT_TRUE(restoring.try_lock());
  restoring.unlock();
  EXPECT_TRUE(cache.mutex.try_lock());
  cache.mutex.unlock();
}

// --- Tracking -------------------------------------------------------------

class Tracking : public ::testing::Test {
 protected:
  std::shared_ptr<FakeWindow> w = std::make_shared<FakeWindow>();
  // The window, a fresh cache and a fresh restoring lock are shared through pointers, so the tests
  // reach the same cache and lock that tracking uses.
  TrackedWindow tracked{w, "main", std::make_shared<WindowSnapshotCache>(), std::make_shared<RestoringLock>(), kAll};

  WindowSnapshot& entry() { return tracked.cache->entries["main"]; }
  void moved(int32_t x, int32_t y) {
    WindowEvent e{WindowEvent::Kind::kMoved};
    e.position = {x, y};
    track_window_events(tracked, e);
  }
  void resized(uint32_t width, uint32_t height) {
    WindowEvent e{WindowEvent::Kind::kResized};
    e.size = {width, height};
    track_window_events(tracked, e);
  }
  void close_requested() { track_window_events(tracked, WindowEvent{WindowEvent::Kind::kCloseRequested}); }
};

TEST_F(Tracking, MovesKeepThePreviousPosition) {
  entry() = {800, 600, 10, 20, 0, 0, false, true, false, false};
  // Each move shifts the current x,y into prev_x,prev_y. After 30,40 and then 50,60 the entry
  // holds 50,60, with 30,40 as the previous position.
  moved(30, 40);
  moved(50, 60);
  EXPECT_EQ(entry(), (WindowSnapshot{800, 600, 50, 60, 30, 40, false, true, false, false}));
  // A move asks only is_minimized.
  EXPECT_THAT(w->calls, ElementsAre("is_minimized", "is_minimized"));
}

TEST_F(Tracking, MovesOfAMinimizedWindowAreDroppedOfAMaximizedOneRecorded) {
  entry() = {800, 600, 10, 20, 0, 0, false, true, false, false};
  w->minimized = true;
  // The minimized window's move to -32000,-32000 is dropped. The maximized window's move is kept,
  // pushing 10,20 into prev.
  moved(-32000, -32000);
  EXPECT_EQ(entry().x, 10);
  w->minimized = false;
  w->maximized = true;
  moved(0, 0);
  EXPECT_EQ(entry(), (WindowSnapshot{800, 600, 0, 0, 10, 20, false, true, false, false}));
}

TEST_F(Tracking, ResizesOfAMaximizedOrMinimizedWindowAreDropped) {
  entry() = {800, 600, 10, 20, 0, 0, false, true, false, false};
  // A resize asks is_maximized and then is_minimized, and is dropped if either answer is true.
  // Otherwise the width and height are stored, even when they are zero.
  resized(1024, 700);
  EXPECT_EQ(entry().width, 1024u);
  EXPECT_THAT(w->calls, ElementsAre("is_maximized", "is_minimized"));
  w->maximized = true;
  resized(1920, 1050);
  w->maximized = false;
  w->minimized = true;
  resized(1, 1);
  EXPECT_EQ(entry().width, 1024u);
  EXPECT_EQ(entry().height, 700u);
  w->minimized = false;
  resized(0, 0);  // taken as reported
  EXPECT_EQ(entry().width, 0u);
}

TEST_F(Tracking, FailedQueriesCountAsNo) {
  entry() = {800, 600, 10, 20, 0, 0, false, true, false, false};
  w->minimized = true;
  w->maximized = true;
  // With both queries failing, the move and the resize are recorded as for a normal window.
  w->failing = {"is_minimized", "is_maximized"};
  moved(1, 2);
  resized(3, 4);
  EXPECT_EQ(entry(), (WindowSnapshot{3, 4, 1, 2, 10, 20, false, true, false, false}));
}

TEST_F(Tracking, MovesAndResizesDuringARestoreAreDroppedWithoutQueries) {
  entry() = {800, 600, 10, 20, 0, 0, false, true, false, false};
  // While the restoring lock is held elsewhere, the events are dropped before any window query is
  // made.
  tracked.restoring->lock();
  moved(1, 2);
  resized(3, 4);
  tracked.restoring->unlock();
  EXPECT_EQ(entry(), (WindowSnapshot{800, 600, 10, 20, 0, 0, false, true, false, false}));
  EXPECT_THAT(w->calls, IsEmpty());
}

TEST_F(Tracking, FlagsAndMissingEntriesAndOtherEvents) {
  // A move needs the position flag and a resize needs the size flag; focus and destroy events are
  // ignored.
  tracked.flags = only(F::kSize);
  entry() = {800, 600, 10, 20, 0, 0, false, true, false, false};
  moved(1, 2);
  EXPECT_EQ(entry().x, 10);
  tracked.flags = only(F::kPosition);
  resized(3, 4);
  EXPECT_EQ(entry().width, 800u);
  track_window_events(tracked, WindowEvent{WindowEvent::Kind::kFocused});
  track_window_events(tracked, WindowEvent{WindowEvent::Kind::kDestroyed});
  EXPECT_THAT(w->calls, IsEmpty());

  tracked.flags = kAll;
  // With no entry for the label, no event creates one, the close request included.
  tracked.cache->entries.clear();
  moved(1, 2);
  resized(3, 4);
  close_requested();
  EXPECT_THAT(tracked.cache->entries, IsEmpty());
}

TEST_F(Tracking, CloseRequestCapturesIntoTheEntry) {
  entry() = {1, 1, 1, 1, 7, 8, false, true, true, false};
  w->decorated = true;
  w->visible = true;
  // A close request runs a capture into the entry, which keeps prev_x,prev_y at 7,8.
  close_requested();
  EXPECT_EQ(entry(), (WindowSnapshot{800, 600, 10, 20, 7, 8, false, true, true, false}));
  w->failing = {"inner_size"};
  w->fullscreen = true;
  close_requested();  // the error is dropped; the fields before it are taken
  EXPECT_TRUE(entry().fullscreen);
}

// A normal window at 100,80, maximized by the window manager (which reports a
// move to 0,0 and a resize to the work area), then closed: the entry comes
// back at the normal place and size, then maximized.
TEST_F(Tracking, MaximizedRoundTrip) {
  w->position = {100, 80};
  w->size = {900, 600};
  w->visible = true;
  // This first restore finds no entry, so it captures the window at 100,80 as a new record.
  ASSERT_TRUE(restore_state(*w, *tracked.cache, *tracked.restoring, kAll).ok());
  w->maximized = true;
  w->position = {0, 0};
  w->size = {1920, 1050};
  // The window manager's move to 0,0 is recorded and pushes 100,80 into prev. Its resize is
  // dropped because the window is maximized.
  moved(0, 0);
  resized(1920, 1050);
  close_requested();
  EXPECT_EQ(entry(), (WindowSnapshot{900, 600, 0, 0, 100, 80, true, true, false, false}));

  FakeWindow next;
  ASSERT_TRUE(restore_state(next, *tracked.cache, *tracked.restoring, kAll).ok());
  // The new window goes to prev 100,80 at 900 by 600 and is then maximized.
  EXPECT_THAT(next.calls, ElementsAre("set_decorations(false)", "available_monitors", "set_position(100,80)",
                                      "set_size(900,600)", "maximize", "set_fullscreen(false)", "show", "set_focus"));
}

// --- Service hooks --------------------------------------------------------

class WindowStateService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "window-state-service-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    // Each test gets its own configuration home in a fresh temporary directory. The test thread is
    // marked as the main thread, and invoke drives the default GLib context on it.
    config.emplace("XDG_CONFIG_HOME", dir.c_str());
    state_file = dir / "com.pellmarrow.social.desktop" / ".window-state.json";
    set_main_thread();
  }
  void TearDown() override {
    // Let posted tasks of this test finish before the shell goes away.
    drain_main_context(std::chrono::milliseconds(50));
    // The configuration variable is restored before the directory it names is removed.
    config.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static void drain_main_context(std::chrono::milliseconds for_how_long) {
    auto until = std::chrono::steady_clock::now() + for_how_long;
    while (std::chrono::steady_clock::now() < until) {
      // A non-blocking pass over the default context; when it finds nothing to do, the loop sleeps
      // 1 ms until the time is up.
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Builds the store with default settings, loading the state file if there is one; calling it
  // again replaces the store.
  void setup() { store = setup_window_state({}); }
  WindowSnapshotCache& cache() { return *store->cache; }
  void write_state(std::string_view text) {
    fs::create_directories(state_file.parent_path());
    std::ofstream(state_file, std::ios::binary) << text;
  }
  std::shared_ptr<FakeWindow> open(std::string label = "main") {
    auto window = std::make_shared<FakeWindow>(std::move(label));
    window->visible = true;
    shell.open_windows.push_back(window);
    return window;
  }

  // Routes a command and runs the main context until it is answered.
  struct Answer {
    bool served = false;
    bool answered = false;
    Outcome outcome;
  };
  Answer invoke(const std::string& command, Body body = nlohmann::json::object()) {
    // The answer and the completion flag are shared pointers, so a responder that runs after
    // invoke has given up still writes to live objects.
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    Invocation inv;
    inv.command = command;
    inv.full_command = "plugin:window-state|" + command;
    inv.body = std::move(body);
    inv.responder = [answer, done](std::string_view, Outcome outcome, uint32_t, uint32_t) {
      answer->outcome = std::move(outcome);
      answer->answered = true;
      done->store(true);
    };
    // served is false when the router does not handle the command, and then there is no waiting.
    answer->served = route_window_state_command(shell, *store, inv);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Drives the default context on this thread until the responder fires or five seconds pass.
    while (answer->served && !done->load() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return *answer;
  }

  fs::path dir;
  std::optional<ScopedEnv> config;
  fs::path state_file;
  FakeShell shell;
  // Optional, so that setup() can create the store after the file has been written.
  std::optional<WindowStateStore> store;
};

// A valid file fills the cache; the defaults are the ".window-state.json" file name and flags 63.
TEST_F(WindowStateService, SetupLoadsTheFileOrStartsEmpty) {
  write_state(R"({"main": [900, 600, 3, 4, 5, 6, false, true, false, false]})");
  setup();
  EXPECT_EQ(cache().entries.at("main"), (WindowSnapshot{900, 600, 3, 4, 5, 6, false, true, false, false}));
  ASSERT_NE(store->restoring, nullptr);
  EXPECT_EQ(store->settings.file_name, ".window-state.json");
  EXPECT_EQ(store->settings.flags, 63u);

  write_state(R"({"main": [900, 600, 3, 4, 5, 6, false, true, false]})");
  // A nine-value array makes the load fail, yet setup still succeeds and starts with an empty
  // cache.
  setup();
  EXPECT_THAT(cache().entries, IsEmpty());
}

TEST_F(WindowStateService, FirstRunToExitWritesTheCloseTimeSnapshot) {
  Service service = make_window_state_service({});
  ASSERT_TRUE(service.setup(shell, nlohmann::json::object()).ok());
  auto w = open();
  service.window_ready(shell, w);
  // There is no entry yet, so the window is captured as new, shown and focused, and only then
  // given its listener.
  EXPECT_THAT(w->calls, ElementsAre("inner_size", "outer_position", "is_maximized", "is_visible", "is_decorated",
                                    "is_fullscreen", "show", "set_focus", "add_event_listener"));
  ASSERT_EQ(w->listeners.size(), 1u);

  WindowEvent move{WindowEvent::Kind::kMoved};
  move.position = {300, 200};
  w->position = {300, 200};
  w->deliver(move);
  // Ready, exit-requested and window run events write nothing.
  for (auto kind : {RunEvent::Kind::kReady, RunEvent::Kind::kExitRequested, RunEvent::Kind::kWindowEvent}) {
    service.run_event(shell, RunEvent{kind});
    EXPECT_FALSE(fs::exists(state_file));  // no event but the exit writes
  }

  w->size = {1000, 700};
  // The close request captures 1000 by 700 at 300,200, with prev 10,20 from the first move.
  w->deliver(WindowEvent{WindowEvent::Kind::kCloseRequested});
  shell.open_windows.clear();  // the window is gone by the exit event
  service.run_event(shell, RunEvent{RunEvent::Kind::kExit});
  EXPECT_EQ(read_file(state_file),
            "{\n  \"main\": {\n    \"width\": 1000,\n    \"height\": 700,\n    \"x\": 300,\n    \"y\": 200,\n"
            "    \"prev_x\": 10,\n    \"prev_y\": 20,\n    \"maximized\": false,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");

  // The next run reads it back and places the window there.
  FakeShell next_shell;
  Service next = make_window_state_service({});
  ASSERT_TRUE(next.setup(next_shell, nlohmann::json::object()).ok());
  auto next_window = std::make_shared<FakeWindow>();
  // The second run restores from the file: 300,200 lies on the fake monitor, and since the entry
  // is visible the window is shown and focused.
  next.window_ready(next_shell, next_window);
  EXPECT_THAT(next_window->calls,
              ElementsAre("set_decorations(false)", "available_monitors", "set_position(300,200)", "set_size(1000,700)",
                          "set_fullscreen(false)", "show", "set_focus", "add_event_listener"));
  // A listener holds its window; the shell drops it with the destroyed
  // window, and so does the test.
  w->listeners.clear();
  next_window->listeners.clear();
}

TEST_F(WindowStateService, FailedRestoreLeavesADefaultEntryAndStillTracks) {
  setup();
  auto w = open();
  w->failing = {"inner_size"};
  // The capture fails at inner_size, so the entry stays default, yet a listener is still attached
  // and later moves update the entry.
  restore_new_window(*store, w);
  EXPECT_EQ(cache().entries.at("main"), WindowSnapshot{});
  ASSERT_EQ(w->listeners.size(), 1u);
  WindowEvent move{WindowEvent::Kind::kMoved};
  move.position = {5, 6};
  w->deliver(move);
  EXPECT_EQ(cache().entries.at("main").x, 5);
  w->listeners.clear();  // the listener holds the window
}

TEST_F(WindowStateService, SaveCapturesLiveWindowsAndKeepsOtherEntries) {
  // "gone" has no open window and keeps its stored record. "main" is captured again from the live
  // window, keeping prev 9,9, and its unknown "extra" key is not written back.
  write_state(R"({"gone": [1, 2, 3, 4, 5, 6, true, false, true, false],)"
              R"( "main": {"extra": 1, "width": 9, "height": 9, "x": 9, "y": 9, "prev_x": 9, "prev_y": 9,)"
              R"( "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})");
  setup();
  open();
  ASSERT_TRUE(save_window_state(shell, *store, kAll).ok());
  auto saved = parse_window_states(read_file(state_file));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->at("gone"), (WindowSnapshot{1, 2, 3, 4, 5, 6, true, false, true, false}));
  EXPECT_EQ(saved->at("main"), (WindowSnapshot{800, 600, 10, 20, 9, 9, false, true, false, false}));
  EXPECT_EQ(read_file(state_file).find("extra"), std::string::npos);
}

TEST_F(WindowStateService, FailedCaptureOrDirectoryWritesNothing) {
  write_state(R"({"main": [9, 9, 9, 9, 9, 9, false, true, false, false]})");
  const std::string before = read_file(state_file);
  setup();
  // A failing query on any open window ends the save before the file is touched.
  open()->failing = {"is_visible"};
  auto saved = save_window_state(shell, *store, kAll);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "fake failure: is_visible");
  EXPECT_EQ(read_file(state_file), before);

  // A plain file where the state directory should be: the exit hook fails
  // silently.
  fs::remove_all(state_file.parent_path());
  std::ofstream(state_file.parent_path()) << "in the way";
  shell.open_windows.clear();
  // The exit hook runs with no windows open. Its write fails, and the file in the way is left as
  // it was.
  save_on_exit(shell, *store, RunEvent{RunEvent::Kind::kExit});
  EXPECT_EQ(read_file(state_file.parent_path()), "in the way");
}

// --- Commands -------------------------------------------------------------

TEST_F(WindowStateService, FilenameIsAnsweredAtOnce) {
  setup();
  Invocation inv;
  inv.command = "filename";
  std::optional<Outcome> outcome;
  inv.responder = [&](std::string_view, Outcome o, uint32_t, uint32_t) { outcome = std::move(o); };
  // "filename" is answered before route returns, with the file name as a JSON string.
  ASSERT_TRUE(route_window_state_command(shell, *store, inv));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, Outcome::Kind::kJson);
  EXPECT_EQ(outcome->json, "\".window-state.json\"");

  Invocation other;
  other.command = "load";
  // "load" is not one of this router's commands, so it is not served.
  EXPECT_FALSE(route_window_state_command(shell, *store, other));
}

TEST_F(WindowStateService, SaveCommand) {
  setup();
  auto w = open();
  cache().entries["main"] = {1, 1, 1, 1, 0, 0, false, true, false, false};
  // Flags of 64 are refused before any window is asked or any file is written.
  auto refused = invoke("save_window_state", nlohmann::json{{"flags", 64}});
  ASSERT_TRUE(refused.answered);
  EXPECT_EQ(refused.outcome.kind, Outcome::Kind::kError);
  EXPECT_EQ(refused.outcome.error, "Invalid state flags bits: 64");
  EXPECT_FALSE(fs::exists(state_file));
  EXPECT_THAT(w->calls, IsEmpty());

  auto saved = invoke("save_window_state");
  ASSERT_TRUE(saved.answered);
  EXPECT_EQ(saved.outcome.kind, Outcome::Kind::kJson);
  EXPECT_EQ(saved.outcome.json, "null");
  EXPECT_TRUE(fs::exists(state_file));
  // The window work ran on the event loop's thread, not on a worker.
  EXPECT_EQ(w->threads, std::set<std::thread::id>{std::this_thread::get_id()});

  // With only the visible bit set, the last window call is is_visible.
  auto only_size = invoke("save_window_state", nlohmann::json{{"flags", F::kVisible}});
  EXPECT_EQ(only_size.outcome.json, "null");
  EXPECT_EQ(w->calls.back(), "is_visible");
}

TEST_F(WindowStateService, RestoreCommand) {
  setup();
  auto w = open();
  cache().entries["main"] = {900, 600, 5, 5, 0, 0, false, false, false, false};

  // The size flag alone applies only set_size, and it runs on the test thread.
  auto answered = invoke("restore_state", nlohmann::json{{"label", "main"}, {"flags", F::kSize}});
  EXPECT_EQ(answered.outcome.kind, Outcome::Kind::kJson);
  EXPECT_EQ(answered.outcome.json, "null");
  EXPECT_THAT(w->calls, ElementsAre("set_size(900,600)"));
  EXPECT_EQ(w->threads, std::set<std::thread::id>{std::this_thread::get_id()});

  struct Case {
    Body body;
    std::string error;
  } cases[] = {
      {nlohmann::json{{"label", "nope"}}, "Couldn't find window with label: nope"},
      // The flags are checked before the window is looked up.
      {nlohmann::json{{"label", "nope"}, {"flags", 100}}, "Invalid state flags bits: 100"},
      {nlohmann::json::object(),
       "invalid args `label` for command `restore_state`: command restore_state missing required key label"},
      {nlohmann::json{{"label", 5}},
       "invalid args `label` for command `restore_state`: expected a string, found the number 5"},
      {nlohmann::json{{"label", "main"}, {"flags", "x"}},
       "invalid args `flags` for command `restore_state`: expected an unsigned 32-bit integer, found a string"},
      {nlohmann::json{{"label", "main"}, {"flags", -1}},
       "invalid args `flags` for command `restore_state`: expected an unsigned 32-bit integer, found the number -1"},
      {Bytes{1, 2},
       "invalid args `label` for command `restore_state`: command restore_state expected a value for key label but "
       "the IPC call used a bytes payload"},
  };
  // Each refused body gets an error answer and makes no window call, so the count stays at the one
  // set_size from before.
  for (auto& c : cases) {
    auto refused = invoke("restore_state", c.body);
    ASSERT_TRUE(refused.answered) << c.error;
    EXPECT_EQ(refused.outcome.kind, Outcome::Kind::kError);
    EXPECT_EQ(refused.outcome.error, c.error);
  }
  EXPECT_EQ(w->calls.size(), 1u);

  w->failing = {"set_size"};
  // With the default flags, the failing set_size ends the restore and its error becomes the
  // answer.
  auto failed = invoke("restore_state", nlohmann::json{{"label", "main"}});
  EXPECT_EQ(failed.outcome.error, "fake failure: set_size(900,600)");
}

}  // namespace
}  // namespace tamble
