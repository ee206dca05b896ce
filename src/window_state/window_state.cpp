// The window-state service: capture, restore and tracking of windows, the
// save, and the hooks and commands.

#include "src/window_state/window_state.h"

#include <algorithm>

#include "src/base/main_thread.h"
#include "src/base/thread_pool.h"
#include "src/model/command_args.h"

namespace tamble {

namespace {

constexpr std::string_view kServiceName = "window-state";

// Evaluates `expr` once. On failure it returns the error from the enclosing function, so that
// function must return a Result the error converts to. On success it moves the value into
// `target`.
#define TRY_ASSIGN(target, expr)          \
  do {                                    \
    auto result_ = (expr);                \
    if (!result_) return result_.error(); \
    (target) = std::move(*result_);       \
  } while (0)

// Like TRY_ASSIGN, but the success value is dropped; this form is used for Result<void> calls.
#define TRY(expr)                         \
  do {                                    \
    auto result_ = (expr);                \
    if (!result_) return result_.error(); \
  } while (0)

// Right and bottom edges are outside the monitor.
bool monitor_holds(const MonitorInfo& m, int32_t px, int32_t py) {
  // Widened to 64 bits so that `left + width` cannot overflow. The ranges are half-open: with a
  // monitor at x 0 and width 1920, the point x 1920 is outside it and belongs to a neighbour that
  // starts at 1920.
  int64_t left = m.position.x, top = m.position.y;
  return left <= px && px < left + m.size.width && top <= py && py < top + m.size.height;
}

// Whether any monitor holds any corner of the saved rectangle. The corners
// are added in signed 32-bit arithmetic, wrapping as such arithmetic does.
bool any_corner_on_a_monitor(const WindowSnapshot& s, const std::vector<MonitorInfo>& monitors) {
  // The sum is taken in unsigned 32-bit arithmetic and cast back. For example, x 2147483000 plus
  // width 1000 gives 2147484000, which comes back as -2147483296.
  auto add = [](int32_t origin, uint32_t extent) {
    return static_cast<int32_t>(static_cast<uint32_t>(origin) + extent);
  };
  const int32_t right = add(s.x, s.width), bottom = add(s.y, s.height);
  // Only the four corners are tested. An empty monitor list yields false, and the saved position
  // is then not applied.
  const std::pair<int32_t, int32_t> corners[] = {{s.x, s.y}, {right, s.y}, {s.x, bottom}, {right, bottom}};
  for (const auto& m : monitors)
    for (auto [px, py] : corners)
      if (monitor_holds(m, px, py)) return true;
  return false;
}

// Steps run in a fixed order: decorations, position, size, maximize, fullscreen, then show and
// focus. The first failing call ends the rest. A false `maximized` or `visible` never unmaximizes
// or hides the window.
Result<void> apply_snapshot(WindowHandle& window, const WindowSnapshot& s, WindowSnapshotFlags flags) {
  using F = WindowSnapshotFlags;
  if (flags.any(F::kDecorations)) TRY(window.set_decorations(s.decorated));
  if (flags.any(F::kPosition)) {
    std::vector<MonitorInfo> monitors;
    // A failure to list the monitors ends the whole apply, so size and the later steps are not
    // reached either.
    TRY_ASSIGN(monitors, window.available_monitors());
    // A maximized entry's x and y are the maximized position; the place to
    // come back to is the one before it.
    if (any_corner_on_a_monitor(s, monitors)) {
      // The corner test uses the stored x and y, but a maximized entry is placed at prev_x and
      // prev_y. Example: a window at (100,50) is maximized to (0,0); the tracking leaves x,y = 0,0
      // and prev = 100,50, so it comes back at (100,50).
      PhysicalPosition place = s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y};
      TRY(window.set_position(place));
    }
  }
  // The size is applied even when the off-monitor check skipped the position.
  if (flags.any(F::kSize)) TRY(window.set_size(PhysicalSize{s.width, s.height}));
  if (flags.any(F::kMaximized) && s.maximized) TRY(window.maximize());
  if (flags.any(F::kFullscreen)) TRY(window.set_fullscreen(s.fullscreen));
  if (flags.any(F::kVisible) && s.visible) {
    TRY(window.show());
    TRY(window.set_focus());
  }
  return ok();
}

// A new record from the live window, for a window that has no entry.
Result<WindowSnapshot> capture_new_record(WindowHandle& window, WindowSnapshotFlags flags) {
  using F = WindowSnapshotFlags;
  // Fields outside `flags` keep their defaults. With no flags at all the record stays default, and
  // a later restore treats it as no entry.
  WindowSnapshot s;
  if (flags.any(F::kSize)) {
    PhysicalSize size;
    // Unlike capture_window_state, this reads the size even when the window is maximized or
    // minimized, and it keeps a zero size.
    TRY_ASSIGN(size, window.inner_size());
    s.width = size.width;
    s.height = size.height;
  }
  if (flags.any(F::kPosition)) {
    PhysicalPosition position;
    TRY_ASSIGN(position, window.outer_position());
    s.x = position.x;
    s.y = position.y;
  }
  if (flags.any(F::kMaximized)) TRY_ASSIGN(s.maximized, window.is_maximized());
  if (flags.any(F::kVisible)) TRY_ASSIGN(s.visible, window.is_visible());
  if (flags.any(F::kDecorations)) TRY_ASSIGN(s.decorated, window.is_decorated());
  if (flags.any(F::kFullscreen)) TRY_ASSIGN(s.fullscreen, window.is_fullscreen());
  return s;
}

// A failed query counts as "no".
bool answer_or_false(Result<bool> answer) { return answer.ok() && *answer; }

// --- Command arguments ----------------------------------------------------

// What a refusal says it found: a number is named with its value.
std::string describe(const nlohmann::json& value) {
  // For example, -1 gives "the number -1"; a string or object is named only by its type.
  if (value.is_number()) return "the number " + value.dump();
  return std::string(json_type_name(value));
}

// Null gives no value, and the settings' flags then apply. Values from 64 up to UINT32_MAX pass
// here and are refused later by from_bits.
Result<std::optional<uint32_t>> flags_argument(const Invocation& inv) {
  const nlohmann::json* value = nullptr;
  TRY_ASSIGN(value, command_argument(inv.command, inv.body, "flags"));
  if (value->is_null()) return std::optional<uint32_t>();
  // The first branch takes integers stored as unsigned. The second takes non-negative values
  // stored as signed. A float such as 3.0, a negative number, or 4294967296 falls through to the
  // refusal.
  if (value->is_number_unsigned() && value->get<uint64_t>() <= UINT32_MAX)
    return std::optional<uint32_t>(value->get<uint32_t>());
  if (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() >= 0 &&
      value->get<int64_t>() <= UINT32_MAX)
    return std::optional<uint32_t>(static_cast<uint32_t>(value->get<int64_t>()));
  return invalid_args("flags", inv.command, "expected an unsigned 32-bit integer, found " + describe(*value));
}

Result<std::string> label_argument(const Invocation& inv) {
  const nlohmann::json* value = nullptr;
  TRY_ASSIGN(value, command_argument(inv.command, inv.body, "label"));
  // A null label gets the missing-key message rather than a type error.
  if (value->is_null())
    return invalid_args("label", inv.command, "command " + inv.command + " missing required key label");
  if (!value->is_string()) return invalid_args("label", inv.command, "expected a string, found " + describe(*value));
  return value->get<std::string>();
}

// The given flags win over the settings. Either way they pass through from_bits, so 64 is refused
// with "Invalid state flags bits: 64", while 0 is accepted and covers nothing.
Result<WindowSnapshotFlags> command_flags(const std::optional<uint32_t>& given, const WindowStateStore& store) {
  return WindowSnapshotFlags::from_bits(given ? *given : store.settings.flags);
}

// "save_window_state" and "restore_state" run as tasks of the run time, but
// their window work is handed to the event loop's thread and answered from
// there. A worker holding the cache's mutex while it waited for window
// queries would deadlock with the close, move and resize handlers, which take
// the same mutex on that thread; on that thread the queries run at once.
void run_command(ShellHandle& shell, const WindowStateStore& store, Invocation& invocation,
                 std::function<void(ShellHandle&, const WindowStateStore&, Invocation&)> on_worker) {
  // The invocation is moved out, so the caller's object must not be used afterwards. The store is
  // copied but shares its cache and lock. The shell is kept by raw pointer and must outlive the
  // task.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  ShellHandle* shell_ptr = &shell;
  shell.runtime().spawn(
      [shared, shell_ptr, store, on_worker = std::move(on_worker)] { on_worker(*shell_ptr, store, *shared); });
}

// Argument errors are rejected from the worker. Only the window work is posted to the event loop's
// thread.
void command_save_window_state(ShellHandle& shell, const WindowStateStore& store, Invocation& inv) {
  auto given = flags_argument(inv);
  if (!given) return inv.reject(given.error().message);
  auto flags = command_flags(*given, store);
  if (!flags) return inv.reject(flags.error().message);

  auto shared = std::make_shared<Invocation>(std::move(inv));
  ShellHandle* shell_ptr = &shell;
  post_to_main_thread([shared, shell_ptr, store, flags = *flags] {
    // This runs on the event loop's thread and takes the cache's mutex there. Success resolves
    // with JSON null.
    auto saved = save_window_state(*shell_ptr, store, flags);
    if (saved)
      shared->resolve_json("null");
    else
      shared->reject(saved.error().message);
  });
}

// The label is checked before the flags, so a request with both wrong reports the label.
void command_restore_state(ShellHandle& shell, const WindowStateStore& store, Invocation& inv) {
  auto label = label_argument(inv);
  if (!label) return inv.reject(label.error().message);
  auto given = flags_argument(inv);
  if (!given) return inv.reject(given.error().message);
  auto flags = command_flags(*given, store);
  if (!flags) return inv.reject(flags.error().message);

  auto shared = std::make_shared<Invocation>(std::move(inv));
  ShellHandle* shell_ptr = &shell;
  post_to_main_thread([shared, shell_ptr, store, label = std::move(*label), flags = *flags] {
    WindowPtr window = shell_ptr->window_by_label(label);
    if (!window) return shared->reject("Couldn't find window with label: " + label);
    // While this runs, move and resize events find the restoring lock taken and are dropped.
    auto restored = restore_state(*window, *store.cache, *store.restoring, flags);
    if (restored)
      shared->resolve_json("null");
    else
      shared->reject(restored.error().message);
  });
}

}  // namespace

// Any value from 0 to 63 is accepted.
Result<WindowSnapshotFlags> WindowSnapshotFlags::from_bits(uint32_t bits) {
  if (bits > kAllBits) return make_error("Invalid state flags bits: " + std::to_string(bits));
  return WindowSnapshotFlags(bits);
}

Result<void> capture_window_state(WindowHandle& window, WindowSnapshot& s, WindowSnapshotFlags flags) {
  using F = WindowSnapshotFlags;
  bool maximized = false, minimized = false;
  // Maximized is queried for any geometry flag because the geometry step depends on it. Minimized
  // is queried only for size or position.
  if (flags.any(F::kSize | F::kPosition | F::kMaximized)) TRY_ASSIGN(maximized, window.is_maximized());
  if (flags.any(F::kSize | F::kPosition)) TRY_ASSIGN(minimized, window.is_minimized());
  if (flags.any(F::kMaximized)) s.maximized = maximized;
  if (flags.any(F::kFullscreen)) TRY_ASSIGN(s.fullscreen, window.is_fullscreen());
  if (flags.any(F::kDecorations)) TRY_ASSIGN(s.decorated, window.is_decorated());
  if (flags.any(F::kVisible)) TRY_ASSIGN(s.visible, window.is_visible());
  // A maximized or minimized window keeps the geometry it had before.
  const bool normal = !maximized && !minimized;
  if (flags.any(F::kSize) && normal) {
    PhysicalSize size;
    TRY_ASSIGN(size, window.inner_size());
    // A reported 0×0 (or any zero side) is not stored, so the last good size survives.
    if (size.width != 0 && size.height != 0) {
      s.width = size.width;
      s.height = size.height;
    }
  }
  // prev_x and prev_y are left as they are; only the tracking of moves shifts them.
  if (flags.any(F::kPosition) && normal) {
    PhysicalPosition position;
    TRY_ASSIGN(position, window.outer_position());
    s.x = position.x;
    s.y = position.y;
  }
  return ok();
}

Result<void> restore_state(WindowHandle& window, WindowSnapshotCache& cache, RestoringLock& restoring,
                           WindowSnapshotFlags flags) {
  // The restoring lock is taken before the cache's mutex, the order the header requires.
  std::lock_guard restoring_guard(restoring);
  std::lock_guard cache_guard(cache.mutex);

  auto it = cache.entries.find(window.label());
  // A default entry, such as the one restore_new_window adds after a failed restore, is treated as
  // no entry, and the window is captured afresh.
  if (it != cache.entries.end() && !it->second.is_default()) return apply_snapshot(window, it->second, flags);

  WindowSnapshot record;
  // A failed capture stores nothing and returns its error.
  TRY_ASSIGN(record, capture_new_record(window, flags));
  cache.entries.insert_or_assign(window.label(), record);
  // The window is shown and focused whenever the visible flag is set, whatever visibility was just
  // captured.
  if (flags.any(WindowSnapshotFlags::kVisible)) {
    TRY(window.show());
    TRY(window.set_focus());
  }
  return ok();
}

void track_window_events(const TrackedWindow& t, const WindowEvent& event) {
  using F = WindowSnapshotFlags;
  switch (event.kind) {
    case WindowEvent::Kind::kCloseRequested: {
      std::lock_guard guard(t.cache->mutex);
      auto it = t.cache->entries.find(t.label);
      // The capture only updates the cache; capture errors are ignored. The file is written at
      // exit or by the save command. A window with no entry is not captured.
      if (it != t.cache->entries.end()) (void)capture_window_state(*t.window, it->second, t.flags);
      return;
    }
    case WindowEvent::Kind::kMoved: {
      if (!t.flags.any(F::kPosition)) return;
      // The lock is taken and released at once. This only checks that no restore holds it, so
      // moves caused by a restore are not recorded.
      if (!t.restoring->try_lock()) return;  // a restore is placing the window
      t.restoring->unlock();
      // A failed query counts as not minimized, so the move is still recorded.
      if (answer_or_false(t.window->is_minimized())) return;
      std::lock_guard guard(t.cache->mutex);
      auto it = t.cache->entries.find(t.label);
      if (it == t.cache->entries.end()) return;
      // prev keeps the place before this move, one step back. For example, x 100 moving to 0
      // leaves prev_x 100 and x 0.
      it->second.prev_x = it->second.x;
      it->second.prev_y = it->second.y;
      it->second.x = event.position.x;
      it->second.y = event.position.y;
      return;
    }
    case WindowEvent::Kind::kResized: {
      if (!t.flags.any(F::kSize)) return;
      if (!t.restoring->try_lock()) return;
      t.restoring->unlock();
      // Both queries run, and a failed one counts as "no", so the resize is then recorded.
      const bool maximized = answer_or_false(t.window->is_maximized());
      const bool minimized = answer_or_false(t.window->is_minimized());
      if (maximized || minimized) return;
      std::lock_guard guard(t.cache->mutex);
      auto it = t.cache->entries.find(t.label);
      if (it == t.cache->entries.end()) return;
      // Unlike capture_window_state, a zero size from the event is stored as is.
      it->second.width = event.size.width;
      it->second.height = event.size.height;
      return;
    }
    default:
      return;
  }
}

WindowStateStore setup_window_state(const WindowStateSettings& settings) {
  WindowStateStore store{settings, std::make_shared<WindowSnapshotCache>(), std::make_shared<RestoringLock>()};
  // An unreadable or malformed file counts for nothing: the next normal exit
  // replaces it with this run's windows.
  if (auto loaded = load_window_states(settings.file_name)) store.cache->entries = std::move(*loaded);
  return store;
}

Result<void> save_window_state(ShellHandle& shell, const WindowStateStore& store, WindowSnapshotFlags flags) {
  // Without a path, the save fails as "UnknownPath" before any capture or lock.
  auto path = window_state_path(store.settings.file_name);
  if (!path) return make_error("no configuration directory", "UnknownPath");

  // The window list is taken before the cache's mutex is locked.
  std::vector<WindowPtr> windows = shell.windows();
  std::lock_guard guard(store.cache->mutex);
  // Only windows with an entry are captured. Entries whose window is gone keep their stored values
  // and are still written.
  for (auto& [label, snapshot] : store.cache->entries) {
    auto window = std::find_if(windows.begin(), windows.end(),
                               [&label = label](const WindowPtr& w) { return w && w->label() == label; });
    // The first capture error ends the save without writing. Entries captured earlier keep their
    // new values in the cache.
    if (window != windows.end()) TRY(capture_window_state(**window, snapshot, flags));
  }
  return write_state_file(*path, format_window_states(store.cache->entries));
}

void restore_new_window(const WindowStateStore& store, const WindowPtr& window) {
  if (!window) return;
  auto flags = WindowSnapshotFlags::from_bits(store.settings.flags);
  // Settings flags of 64 or more mean the window is neither restored, given an entry, nor tracked.
  if (!flags) return;

  (void)restore_state(*window, *store.cache, *store.restoring, *flags);
  {
    // A restore that failed before it stored a record leaves the default one.
    std::lock_guard guard(store.cache->mutex);
    // try_emplace leaves an existing entry untouched and adds a default one only when there is
    // none.
    store.cache->entries.try_emplace(window->label());
  }
  // The listener holds its own references to the cache and the lock. It also holds the label as it
  // was at registration.
  TrackedWindow tracked{window, window->label(), store.cache, store.restoring, *flags};
  (void)window->add_event_listener(
      [tracked = std::move(tracked)](const WindowEvent& event) { track_window_events(tracked, event); });
}

void save_on_exit(ShellHandle& shell, const WindowStateStore& store, const RunEvent& event) {
  // Any event other than the exit is ignored. Invalid flags skip the save, and a failed save is
  // discarded.
  if (event.kind != RunEvent::Kind::kExit) return;
  auto flags = WindowSnapshotFlags::from_bits(store.settings.flags);
  if (flags) (void)save_window_state(shell, store, *flags);
}

bool route_window_state_command(ShellHandle& shell, const WindowStateStore& store, Invocation& invocation) {
  if (invocation.command == "filename") {
    // The file name is answered as a JSON string, so ".window-state.json" is sent with its quotes.
    invocation.resolve_json(nlohmann::json(store.settings.file_name).dump());
    return true;
  }
  if (invocation.command == "save_window_state") {
    // The invocation is moved into the task here; the router must not touch it afterwards.
    run_command(shell, store, invocation, command_save_window_state);
    return true;
  }
  if (invocation.command == "restore_state") {
    run_command(shell, store, invocation, command_restore_state);
    return true;
  }
  // Any other command is left for other routes.
  return false;
}

Service make_window_state_service(WindowStateSettings settings) {
  // Filled by the set-up. The shell runs it before any other hook, so the
  // hooks find it empty only when a caller skips the set-up; they then do
  // nothing.
  auto store = std::make_shared<std::optional<WindowStateStore>>();
  // All four hooks share one optional store through this pointer, so they see what the set-up
  // stored.
  Service service;
  service.name = std::string(kServiceName);
  // The set-up always succeeds; load errors are absorbed by setup_window_state.
  service.setup = [settings = std::move(settings), store](ShellHandle&, const nlohmann::json&) -> Result<void> {
    *store = setup_window_state(settings);
    return ok();
  };
  service.window_ready = [store](ShellHandle&, const WindowPtr& window) {
    if (*store) restore_new_window(**store, window);
  };
  service.run_event = [store](ShellHandle& shell, const RunEvent& event) {
    if (*store) save_on_exit(shell, **store, event);
  };
  service.route = [store](ShellHandle& shell, Invocation& invocation) {
    // Before the set-up, every command is left unhandled.
    return *store && route_window_state_command(shell, **store, invocation);
  };
  return service;
}

}  // namespace tamble
