// The window system's start and the window `main`: a window of the window
// system built from a definition, with its signals, and its web view.

#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_config.h"
#include "src/base/fatal.h"
#include "src/base/main_thread.h"
#include "src/base/session_bus.h"
#include "src/window/colour_scheme.h"
#include "src/window/gtk_window_system.h"
#include "src/window/native_window.h"
#include "src/window/raw_input.h"
#include "src/window/webview_glue.h"

namespace tamble {

namespace {

// std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3; the long result is
// then narrowed to int.
int round_half_away(double value) { return static_cast<int>(std::lround(value)); }

// ---- window signals ----------------------------------------------------------

struct WindowSignalData {
  // The window system whose natives map and client the handlers use; each handler looks the window
  // up again by id because it may already be gone.
  GtkWindowSystem* system;
  uint64_t id;
};

// Every window event reaches the shell tagged with the id that the connection was made for.
void tell_shell(gpointer data, const WindowEvent& event) {
  auto* d = static_cast<WindowSignalData*>(data);
  d->system->client->on_window_event(d->id, event);
}

// Returning TRUE stops GTK's default handling, so the window is not destroyed here; a close only
// becomes a request to the shell.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  tell_shell(data, {.kind = WindowEvent::Kind::kCloseRequested});
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  // Erasing first frees the NativeWindow and makes a second destroy of the same id report nothing,
  // so the shell hears of each destruction only once.
  if (d->system->natives.erase(d->id) == 0) return;
  tell_shell(data, {.kind = WindowEvent::Kind::kDestroyed});
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  NativeWindow* window = d->system->native(d->id);
  if (!window) return FALSE;
  // The three flags are taken fresh from the new state each time, so a cleared bit also clears the
  // stored flag.
  window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // FALSE lets GTK's own handlers run after this one.
  return FALSE;
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  NativeWindow* window = d->system->native(d->id);
  if (!window) return FALSE;
  // Position and size are read back from the window rather than from the event, and compared with
  // the last values seen, so only real changes are reported.
  PhysicalPosition position = native_outer_position(*window);
  PhysicalSize size = native_inner_size(*window);
  if (window->last_position != position) {
    window->last_position = position;
    tell_shell(data, {.kind = WindowEvent::Kind::kMoved, .position = position});
  }
  // A configure that moves the window without resizing it reports kMoved alone; one that does both
  // reports kMoved before kResized.
  if (window->last_size != size) {
    window->last_size = size;
    tell_shell(data, {.kind = WindowEvent::Kind::kResized, .size = size});
  }
  return FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  if (!d->system->native(d->id)) return FALSE;
  // The same handler serves focus-in and focus-out; the event's in field tells them apart.
  tell_shell(data, {.kind = WindowEvent::Kind::kFocused, .focused = event->in != 0});
  return FALSE;
}

void free_signal_data(gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); }

void connect_window_signal(GtkWindow* window, const char* signal, GCallback callback, GtkWindowSystem& system,
                           uint64_t id) {
  // Each connection owns its own WindowSignalData, which free_signal_data deletes when that
  // handler is disconnected.
  g_signal_connect_data(window, signal, callback, new WindowSignalData{&system, id}, free_signal_data,
                        GConnectFlags(0));
}

// ---- header bar on Wayland -----------------------------------------------------

void update_decoration_layout(GtkWindow* window, GParamSpec*, gpointer header_bar) {
  // The maximize button is offered only while the window can be resized.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header_bar), gtk_window_get_resizable(window)
                                                                       ? "menu:minimize,maximize,close"
                                                                       : "menu:minimize,close");
}

void add_wayland_title_bar(GtkWindow* window) {
  // The header bar sits inside an event box, which becomes the window's title bar; a close button
  // is always shown.
  GtkWidget* event_box = gtk_event_box_new();
  GtkWidget* header_bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_bar), TRUE);
  gtk_container_add(GTK_CONTAINER(event_box), header_bar);
  gtk_window_set_titlebar(window, event_box);
  update_decoration_layout(window, nullptr, header_bar);
  // Connected with the header bar as the object, so the handler is dropped once the header bar is
  // finalized and later resizable changes keep the layout in step.
  g_signal_connect_object(window, "notify::resizable", G_CALLBACK(update_decoration_layout), header_bar,
                          GConnectFlags(0));
}

// ---- placement -------------------------------------------------------------

void centre_on_primary_monitor(GtkWindow* window, double width, double height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The work area is in logical pixels, and the centring is done in device pixels. With scale 2, a
  // work area at x 0 and width 1920, and a width of 800: 0 + (3840 - 1600) / 2 = 1120, and 1120 /
  // 2 = 560.
  int scale = gdk_monitor_get_scale_factor(monitor);
  long window_width = std::lround(width * scale);
  long window_height = std::lround(height * scale);
  long x = long(area.x) * scale + (long(area.width) * scale - window_width) / 2;
  long y = long(area.y) * scale + (long(area.height) * scale - window_height) / 2;
  gtk_window_move(window, static_cast<int>(x / scale), static_cast<int>(y / scale));
}

void apply_background(GtkWindow* window, const RgbaColour& colour) {
  char alpha[G_ASCII_DTOSTR_BUF_SIZE];
  // The alpha channel goes from 0–255 to 0–1, and g_ascii_dtostr always writes a '.' decimal
  // point, whatever the locale, so the CSS parses.
  g_ascii_dtostr(alpha, sizeof alpha, colour.alpha / 255.0);
  std::string css = "window { background-color: rgba(" + std::to_string(colour.red) + "," +
                    std::to_string(colour.green) + "," + std::to_string(colour.blue) + "," + alpha + "); }";
  GRef<GtkCssProvider> provider = adopt_gref(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  // Application priority places this colour above the theme's own background.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void apply_icon(GtkWindow* window, const RgbaImage& icon) {
  // The pixels are read as 8-bit RGBA with rows packed end to end, so a width of 32 gives a row
  // stride of 128 bytes.
  GRef<GdkPixbuf> pixbuf = adopt_gref(gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(icon.pixels.data()), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

// The window of the window system, for one definition.
NativeWindow* make_native_window(GtkWindowSystem& system, uint64_t id, const WindowDefinition& d) {
  auto native = std::make_unique<NativeWindow>();
  native->id = id;
  native->label = std::string(d.label);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(system.application.get()));
  native->window = window;

  // A 1×1 default followed by a resize makes the definition's size the window's requested size.
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, round_half_away(d.width), round_half_away(d.height));
  gtk_window_set_resizable(window, d.resizable);
  gtk_window_set_deletable(window, d.closable);
  if (d.min_width || d.min_height || d.max_width || d.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (d.min_width || d.min_height) {
      // A missing minimum side counts as 0 and a missing maximum side as G_MAXINT, so a max_width
      // of 800 with no max_height bounds only the width.
      geometry.min_width = round_half_away(d.min_width.value_or(0));
      geometry.min_height = round_half_away(d.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (d.max_width || d.max_height) {
      geometry.max_width = d.max_width ? round_half_away(*d.max_width) : G_MAXINT;
      geometry.max_height = d.max_height ? round_half_away(*d.max_height) : G_MAXINT;
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  }
  // Centring takes precedence over x and y, and a position is applied only when both coordinates
  // are given.
  if (d.centred)
    centre_on_primary_monitor(window, d.width, d.height);
  else if (d.x && d.y)
    gtk_window_move(window, round_half_away(*d.x), round_half_away(*d.y));

  gtk_window_set_title(window, std::string(d.title).c_str());
  gtk_window_set_decorated(window, d.decorated);
  gtk_window_set_keep_above(window, d.always_on_top);
  gtk_window_set_keep_below(window, d.always_on_bottom);
  if (d.on_all_workspaces) gtk_window_stick(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
  if (d.maximized) gtk_window_maximize(window);
  gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
  gtk_window_set_accept_focus(window, d.focusable);

  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // Any display other than X11 gets the header bar from add_wayland_title_bar.
  if (!GDK_IS_X11_DISPLAY(display)) add_wayland_title_bar(window);

  if (system.manifest->window_icon) apply_icon(window, *system.manifest->window_icon);
  if (d.background_colour) apply_background(window, *d.background_colour);

  // Each new window asks the portal for the scheme, which blocks for at most the portal's short
  // time-out; on failure GTK's setting is left as it is.
  if (std::optional<ColourScheme> scheme = read_colour_scheme()) apply_colour_scheme(*scheme);

  native->vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), native->vbox);
  // Seeded here because window-state-event only reports later changes.
  native->maximized = gtk_window_is_maximized(window);

  connect_window_signal(window, "delete-event", G_CALLBACK(on_delete_event), system, native->id);
  connect_window_signal(window, "destroy", G_CALLBACK(on_destroy), system, native->id);
  connect_window_signal(window, "window-state-event", G_CALLBACK(on_window_state_event), system, native->id);
  connect_window_signal(window, "configure-event", G_CALLBACK(on_configure_event), system, native->id);
  connect_window_signal(window, "focus-in-event", G_CALLBACK(on_focus_change), system, native->id);
  connect_window_signal(window, "focus-out-event", G_CALLBACK(on_focus_change), system, native->id);

  // natives owns the window from here on; the returned pointer stays valid until on_destroy erases
  // its entry.
  NativeWindow* raw = native.get();
  system.natives.emplace(raw->id, std::move(native));
  return raw;
}

// With a handler connected, even an empty one, g_application_activate has something to emit to.
void on_activate(GApplication*, gpointer) {}

// The process-wide session-bus connection that GTK and WebKit share ends
// the process with SIGTERM when the bus goes away; the shell goes on without
// a bus instead. Only an existing bus is connected to: no bus is launched.
void survive_loss_of_session_bus() {
  // Without a session bus nothing is connected, so no bus gets launched just to change this flag.
  if (!session_bus_may_exist()) return;
  GRef<GDBusConnection> bus = adopt_gref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
}

}  // namespace

void GtkWindowSystem::start(const Manifest& shell_manifest, WindowSystemClient& shell) {
  manifest = &shell_manifest;
  client = &shell;
  // 1. GTK, with the program's name as the only argument.
  static std::string program_name(build_config::kPackageName);
  // Static so that the argument array stays valid after start returns; GTK sees only the package
  // name and none of the process's own arguments.
  static char* program_argv[] = {program_name.data(), nullptr};
  int argc = 1;
  char** argv = program_argv;
  // Without a display GTK cannot start, and the process ends.
  if (!gtk_init_check(&argc, &argv)) fatal("Failed to initialize gtk backend!");
  // 2. The application object, without id or flags.
  application = adopt_gref(gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), nullptr);
  g_application_register(G_APPLICATION(application.get()), nullptr, nullptr);
  // Done after registration, once GTK is up and the shared connection can be looked up.
  survive_loss_of_session_bus();
  // 3. The desktop's colour scheme and, on X11, raw input, followed while
  // the shell runs.
  watch_colour_scheme([](ColourScheme scheme) { apply_colour_scheme(scheme); });
  // raw_input may stay null; listen_to_raw_input checks it before use.
  raw_input = start_raw_input_reader([this](const RawInputEvent&) { client->on_raw_input(); });
}

void GtkWindowSystem::listen_to_raw_input() {
  if (raw_input) raw_input->listen();
}

void GtkWindowSystem::activate() { g_application_activate(G_APPLICATION(application.get())); }

NativeWindow* GtkWindowSystem::native(uint64_t id) {
  assert_main_thread();
  auto it = natives.find(id);
  // Null for an id that was never made or that on_destroy has already erased.
  return it == natives.end() ? nullptr : it->second.get();
}

Result<void> GtkWindowSystem::create_window(const NewWindow& window) {
  assert_main_thread();
  const WindowDefinition& definition = *window.definition;
  NativeWindow* native = make_native_window(*this, window.id, definition);
  Result<void> webview =
      create_webview(*this, *native, definition, window.data_directory, window.location, window.scripts);
  // Destroying the window emits destroy, so on_destroy erases it from natives and the shell hears
  // kDestroyed before the error is returned.
  if (!webview.ok()) {
    gtk_widget_destroy(GTK_WIDGET(native->window));
    return webview.error();
  }
  if (definition.visible) gtk_widget_show_all(GTK_WIDGET(native->window));
  // Focus is given to the web view only when one was made.
  if (definition.focused_at_start && native->webview) gtk_widget_grab_focus(GTK_WIDGET(native->webview));
  return ok();
}

std::unique_ptr<WindowSystem> make_gtk_window_system() { return std::make_unique<GtkWindowSystem>(); }

GtkWindow* gtk_window_for_testing(WindowSystem& window_system, uint64_t window_id) {
  // The cast holds only for a window system made by make_gtk_window_system.
  NativeWindow* native = static_cast<GtkWindowSystem&>(window_system).native(window_id);
  return native ? native->window : nullptr;
}

}  // namespace tamble
