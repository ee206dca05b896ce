// Window operations carried out with GTK calls, on the main thread: the
// answers to queries and the actions.

#include <cmath>

#include "src/base/main_thread.h"
#include "src/window/native_window.h"

namespace tamble {

namespace {

// The window widget's integer scale factor, by which GTK's logical units are multiplied to get
// physical pixels and divided to get back.
int scale_of(NativeWindow& window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window.window)); }

// Rounds to the nearest logical unit, halves away from zero: 1001 physical pixels at scale 2 give
// 500.5, so 501.
int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }

// Maximize runs in three steps, one per call of an idle source at GLib's
// default idle priority: make the window resizable, maximize it, then give
// it back the resizable setting read when the request was made.
struct MaximizeSteps {
  GRef<GtkWindow> window;
  // Read when the request is made, before step 0 forces resizable on, so the last step restores
  // the window's own setting.
  bool resizable = true;
  // Post-incremented by each call: 0 makes the window resizable, 1 maximizes it, and any later
  // value restores the setting.
  int step = 0;
};

// Returning G_SOURCE_CONTINUE keeps the idle source for the next step; G_SOURCE_REMOVE after the
// third step ends it, and GLib then calls free_maximize_steps as the destroy notify.
gboolean maximize_step(gpointer data) {
  auto* steps = static_cast<MaximizeSteps*>(data);
  switch (steps->step++) {
    case 0:
      gtk_window_set_resizable(steps->window.get(), TRUE);
      return G_SOURCE_CONTINUE;
    case 1:
      gtk_window_maximize(steps->window.get());
      return G_SOURCE_CONTINUE;
    default:
      gtk_window_set_resizable(steps->window.get(), steps->resizable);
      return G_SOURCE_REMOVE;
  }
}

// The destroy notify of the idle source; the steps live on the heap from queue_maximize until the
// source is removed.
void free_maximize_steps(gpointer data) { delete static_cast<MaximizeSteps*>(data); }

void queue_maximize(NativeWindow& window) {
  auto* steps = new MaximizeSteps{retain_gref(window.window), gtk_window_get_resizable(window.window) != FALSE, 0};
  g_idle_add_full(static_cast<int>(LoopPriority::kIdle), maximize_step, steps, free_maximize_steps);
}

// Starts a move with button 1 and timestamp 0 at the default seat's pointer position; without a
// display, seat or pointer, nothing happens.
void begin_move_drag(NativeWindow& window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window.window, 1, x, y, 0);
}

// Monitor geometry comes in logical units and is multiplied by each monitor's own scale: 1280x720
// at (1280,0) with scale 2 becomes 2560x1440 at (2560,0). Without a display the list is empty.
std::vector<MonitorInfo> list_monitors(NativeWindow& window) {
  std::vector<MonitorInfo> monitors;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
  int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int scale = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back(MonitorInfo{{static_cast<int32_t>(g.x * scale), static_cast<int32_t>(g.y * scale)},
                                   {static_cast<uint32_t>(g.width * scale), static_cast<uint32_t>(g.height * scale)}});
  }
  return monitors;
}

}  // namespace

// Logical size times the window's scale, with negatives clamped to zero: 800x600 at scale 2 gives
// 1600x1200.
PhysicalSize native_inner_size(NativeWindow& window) {
  int width = 0, height = 0, scale = scale_of(window);
  gtk_window_get_size(window.window, &width, &height);
  return {static_cast<uint32_t>(std::max(0, width * scale)), static_cast<uint32_t>(std::max(0, height * scale))};
}

// Scaled like the size but not clamped, since a position may be negative.
PhysicalPosition native_outer_position(NativeWindow& window) {
  int x = 0, y = 0, scale = scale_of(window);
  gtk_window_get_position(window.window, &x, &y);
  return {x * scale, y * scale};
}

// Unknown window ids and kinds that are not queries answer nullopt. Fullscreen, minimized and
// maximized come from the flags kept on NativeWindow, not from GTK.
std::optional<QueryAnswer> GtkWindowSystem::answer(uint64_t window_id, WindowOperation::Kind query) {
  assert_main_thread();
  NativeWindow* window = native(window_id);
  if (!window) return std::nullopt;
  using Kind = WindowOperation::Kind;
  GtkWindow* w = window->window;
  switch (query) {
    case Kind::kInnerSize:
      return native_inner_size(*window);
    case Kind::kOuterPosition:
      return native_outer_position(*window);
    case Kind::kIsFullscreen:
      return window->fullscreen;
    case Kind::kIsMinimized:
      return window->minimized;
    case Kind::kIsMaximized:
      return window->maximized;
    case Kind::kIsDecorated:
      return gtk_window_get_decorated(w) != FALSE;
    case Kind::kIsVisible:
      return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
    case Kind::kMonitors:
      return list_monitors(*window);
    default:
      return std::nullopt;
  }
}

// A window id with no native window is ignored. Only maximize is deferred to the idle steps; every
// other action calls GTK at once.
void GtkWindowSystem::apply(uint64_t window_id, const WindowOperation& operation) {
  assert_main_thread();
  NativeWindow* native_window = native(window_id);
  if (!native_window) return;
  NativeWindow& window = *native_window;
  using Kind = WindowOperation::Kind;
  GtkWindow* w = window.window;
  switch (operation.kind) {
    case Kind::kMaximize:
      queue_maximize(window);
      break;
    case Kind::kUnmaximize:
      gtk_window_unmaximize(w);
      break;
    case Kind::kMinimize:
      gtk_window_iconify(w);
      break;
    case Kind::kUnminimize:
      gtk_window_deiconify(w);
      break;
    case Kind::kShow:
      gtk_widget_show(GTK_WIDGET(w));
      break;
    case Kind::kHide:
      gtk_widget_hide(GTK_WIDGET(w));
      break;
    case Kind::kClose:
      gtk_widget_destroy(GTK_WIDGET(w));
      break;
    case Kind::kSetDecorations:
      gtk_window_set_decorated(w, operation.flag);
      break;
    case Kind::kSetFullscreen:
      if (operation.flag)
        gtk_window_fullscreen(w);
      else
        gtk_window_unfullscreen(w);
      break;
    // A logical size is rounded; a physical one is divided by the scale. Either is raised to at
    // least 1, so physical 0 at scale 2 resizes to 1.
    case Kind::kSetSize: {
      int scale = scale_of(window);
      int width, height;
      if (const auto* logical = std::get_if<LogicalSize>(&operation.size)) {
        width = static_cast<int>(std::lround(logical->width));
        height = static_cast<int>(std::lround(logical->height));
      } else {
        const auto& physical = std::get<PhysicalSize>(operation.size);
        width = to_logical(physical.width, scale);
        height = to_logical(physical.height, scale);
      }
      gtk_window_resize(w, std::max(1, width), std::max(1, height));
      break;
    }
    // No clamp here: physical -3 at scale 2 gives -1.5, which rounds to -2.
    case Kind::kSetPosition: {
      int scale = scale_of(window);
      int x, y;
      if (const auto* logical = std::get_if<LogicalPosition>(&operation.position)) {
        x = static_cast<int>(std::lround(logical->x));
        y = static_cast<int>(std::lround(logical->y));
      } else {
        const auto& physical = std::get<PhysicalPosition>(operation.position);
        x = to_logical(physical.x, scale);
        y = to_logical(physical.y, scale);
      }
      gtk_window_move(w, x, y);
      break;
    }
    case Kind::kSetFocus:
      // Only a visible window that is not held as minimized is presented.
      if (!window.minimized && gtk_widget_get_visible(GTK_WIDGET(w))) gtk_window_present_with_time(w, 0);
      break;
    case Kind::kStartDragging:
      begin_move_drag(window);
      break;
    default:
      // The queries, and the event listeners, which the shell keeps.
      break;
  }
}

}  // namespace tamble
