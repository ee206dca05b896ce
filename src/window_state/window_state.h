#pragma once
// Window-state persistence: carries each window's size, position and state
// over from one run to the next in the state file ".window-state.json" of
// the application's configuration directory.
//
// The state file is read once, by the set-up hook, and written only at a
// normal exit (and by the "save_window_state" command, which no page may
// call). Everything that touches a window speaks WindowHandle and runs on the
// event loop's thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/base/result.h"
#include "src/model/service.h"
#include "src/model/window_handle.h"

namespace tamble {

// The parts of a window's state that a capture, a restore, the tracking or a
// save covers.
class WindowSnapshotFlags {
 public:
  static constexpr uint32_t kSize = 1;          // width, height
  static constexpr uint32_t kPosition = 2;      // x, y (prev_x, prev_y through the tracking)
  static constexpr uint32_t kMaximized = 4;     // maximized
  static constexpr uint32_t kVisible = 8;       // visible
  static constexpr uint32_t kDecorations = 16;  // decorated
  static constexpr uint32_t kFullscreen = 32;   // fullscreen
  static constexpr uint32_t kAllBits = 63;

  constexpr WindowSnapshotFlags() = default;
  static constexpr WindowSnapshotFlags all() { return WindowSnapshotFlags(kAllBits); }
  // Refuses a value of 64 or more: "Invalid state flags bits: N".
  static Result<WindowSnapshotFlags> from_bits(uint32_t bits);

  constexpr uint32_t bits() const { return bits_; }
  // Whether any of `mask` is among the flags.
  constexpr bool any(uint32_t mask) const { return (bits_ & mask) != 0; }

 private:
  constexpr explicit WindowSnapshotFlags(uint32_t bits) : bits_(bits) {}
  uint32_t bits_ = 0;
};

// One window's saved state, in physical pixels. The field order is also the
// order of the state file.
struct WindowSnapshot {
  uint32_t width = 0;   // inner width
  uint32_t height = 0;  // inner height
  int32_t x = 0;        // left edge of the outer frame
  int32_t y = 0;        // top edge of the outer frame
  int32_t prev_x = 0;   // x before the most recent recorded move
  int32_t prev_y = 0;   // y before the most recent recorded move
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowSnapshot&) const = default;
  // An entry equal to the default record counts as no entry for a restore.
  bool is_default() const { return *this == WindowSnapshot{}; }
};

using WindowSnapshotMap = std::unordered_map<std::string, WindowSnapshot>;

// Window label -> saved state, shared by the service and every window's
// event listener. Entries are added and updated, never removed.
struct WindowSnapshotCache {
  std::mutex mutex;
  WindowSnapshotMap entries;
};
using WindowSnapshotCachePtr = std::shared_ptr<WindowSnapshotCache>;

// Held by a restore from start to end; the tracking of moves and resizes only
// tries it. Always taken before the cache's mutex.
//
// A semaphore rather than a mutex: the window layer may report a move or a
// resize on the event loop's thread while that same thread runs a restore,
// and trying a mutex that the calling thread already owns is undefined.
class RestoringLock {
 public:
  void lock() { sem_.acquire(); }
  void unlock() { sem_.release(); }
  bool try_lock() { return sem_.try_acquire(); }

 private:
  std::binary_semaphore sem_{1};
};
using RestoringLockPtr = std::shared_ptr<RestoringLock>;

// The service's settings. Every window is restored and tracked under its own label: no label is
// excluded or exempt, no label is mapped to another entry key, and no window
// is filtered out.
struct WindowStateSettings {
  std::string file_name = ".window-state.json";
  uint32_t flags = WindowSnapshotFlags::kAllBits;
};

// What the service's set-up makes and its hooks, its commands and every
// window's event listener then use, until the exit. A copy shares the cache
// and the restoring lock.
struct WindowStateStore {
  WindowStateSettings settings;
  WindowSnapshotCachePtr cache;
  RestoringLockPtr restoring;
};

// The service "window-state", registered by the entry point after the
// single-instance guard. Its hooks hold the store its set-up makes; the shell
// sets every service up before it creates a window, routes a command or
// delivers a run event.
Service make_window_state_service(WindowStateSettings settings);

// --- The state file -------------------------------------------------------

// <configuration directory>/com.pellmarrow.social.desktop/<file_name>, the
// configuration directory as config_home (src/base/user_dirs.h) finds it in
// the process's environment. None when there is no home.
std::optional<std::string> window_state_path(std::string_view file_name);

// Parses the state file's text. Any departure from the format is an error:
// the file then counts for nothing.
Result<WindowSnapshotMap> parse_window_states(std::string_view text);

// The state file's text for `entries`, in the map's iteration order.
std::string format_window_states(const WindowSnapshotMap& entries);

// Reads and parses the state file. Anything but a regular file at its path
// (a FIFO, a device, a socket, a directory) is an error at once; the open
// never waits.
Result<WindowSnapshotMap> load_window_states(std::string_view file_name);

// Writes `text` to `path` by way of a temporary file in the same directory,
// flushed to disk and renamed over the old file, so that a failed or
// interrupted write leaves the old file whole. The directory and its missing
// parents are created first (0777 as the umask reduces it), and temporary
// files that an interrupted save left there are removed.
//
// The new file keeps the permissions of the regular file it replaces. A
// symbolic link at `path` is followed, and the file it leads to is replaced
// (or created); a link to anything but a regular file is itself replaced,
// as is a FIFO, device or socket at `path`. When the directory may not be
// written but the file may, the file is written in place, never cut short
// before the new text is in it.
Result<void> write_state_file(const std::string& path, std::string_view text);

// --- Capture, restore, tracking ------------------------------------------

// Updates `snapshot` from the live window. The caller holds the cache's mutex
// when `snapshot` is a cache entry. A failed query ends the capture with its
// error; fields written before it keep their new values.
Result<void> capture_window_state(WindowHandle& window, WindowSnapshot& snapshot, WindowSnapshotFlags flags);

// Applies the window's entry to the window, or captures the window into a new
// entry when it has none (or a default one). Holds the restoring lock, then
// the cache's mutex, throughout.
Result<void> restore_state(WindowHandle& window, WindowSnapshotCache& cache, RestoringLock& restoring,
                           WindowSnapshotFlags flags);

// What one window's event listener holds.
struct TrackedWindow {
  WindowPtr window;
  std::string label;
  WindowSnapshotCachePtr cache;
  RestoringLockPtr restoring;
  WindowSnapshotFlags flags = WindowSnapshotFlags::all();
};

// The window-event listener: the close-requested capture, and the moves and
// resizes that keep the entry current. Called on the event loop's thread.
void track_window_events(const TrackedWindow& tracked, const WindowEvent& event);

// --- Hooks and commands ---------------------------------------------------

// The set-up: loads the state file (an empty cache on any error) and makes
// the store with a fresh restoring lock. Cannot fail.
WindowStateStore setup_window_state(const WindowStateSettings& settings);

// Captures every live window that has an entry, then writes the whole cache.
Result<void> save_window_state(ShellHandle& shell, const WindowStateStore& store, WindowSnapshotFlags flags);

// The window-ready hook, on the event loop's thread while the window is
// created: restores the window, makes sure it has an entry, and registers
// its event listener.
void restore_new_window(const WindowStateStore& store, const WindowPtr& window);

// The run-event hook: saves at the exit event and ignores every other event.
void save_on_exit(ShellHandle& shell, const WindowStateStore& store, const RunEvent& event);

// The command router: "filename", "save_window_state" and "restore_state".
// The commands that run later keep a copy of the store.
bool route_window_state_command(ShellHandle& shell, const WindowStateStore& store, Invocation& invocation);

}  // namespace tamble
