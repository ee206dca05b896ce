// The window `main` and its web view: a window of the window system built
// from a definition, the web context store, and the web view's settings,
// signals, schemes and page scripts.

#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "src/base/fatal.h"
#include "src/base/main_thread.h"
#include "src/model/protocol.h"
#include "src/model/window_location.h"
#include "src/shell/shell_internal.h"
#include "src/window/colour_scheme.h"
#include "src/window/webview_glue.h"

namespace tamble {

namespace {

int round_half_away(double value) { return static_cast<int>(std::lround(value)); }

// ---- window signals ----------------------------------------------------------

struct WindowSignalData {
  Shell::Impl* shell;
  uint64_t id;
};

NativeWindow* native_of(gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  return d->shell->native(d->id);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  if (NativeWindow* window = d->shell->native(d->id)) d->shell->request_close(*window);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  d->shell->on_window_destroyed(d->id);
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  NativeWindow* window = native_of(data);
  if (!window) return FALSE;
  window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  NativeWindow* window = d->shell->native(d->id);
  if (!window) return FALSE;
  PhysicalPosition position = native_outer_position(*window);
  PhysicalSize size = native_inner_size(*window);
  if (window->last_position != position) {
    window->last_position = position;
    WindowEvent moved{.kind = WindowEvent::Kind::kMoved, .position = position};
    d->shell->emit_window_event(*window, moved);
  }
  if (window->last_size != size) {
    window->last_size = size;
    WindowEvent resized{.kind = WindowEvent::Kind::kResized, .size = size};
    d->shell->emit_window_event(*window, resized);
  }
  return FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* d = static_cast<WindowSignalData*>(data);
  NativeWindow* window = d->shell->native(d->id);
  if (!window) return FALSE;
  WindowEvent focus{.kind = WindowEvent::Kind::kFocused, .focused = event->in != 0};
  d->shell->emit_window_event(*window, focus);
  return FALSE;
}

void free_signal_data(gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); }

void connect_window_signal(GtkWindow* window, const char* signal, GCallback callback, Shell::Impl& shell, uint64_t id) {
  g_signal_connect_data(window, signal, callback, new WindowSignalData{&shell, id}, free_signal_data, GConnectFlags(0));
}

// ---- header bar on Wayland -----------------------------------------------------

void update_decoration_layout(GtkWindow* window, GParamSpec*, gpointer header_bar) {
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header_bar), gtk_window_get_resizable(window)
                                                                       ? "menu:minimize,maximize,close"
                                                                       : "menu:minimize,close");
}

void add_wayland_title_bar(GtkWindow* window) {
  GtkWidget* event_box = gtk_event_box_new();
  GtkWidget* header_bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_bar), TRUE);
  gtk_container_add(GTK_CONTAINER(event_box), header_bar);
  gtk_window_set_titlebar(window, event_box);
  update_decoration_layout(window, nullptr, header_bar);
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
  int scale = gdk_monitor_get_scale_factor(monitor);
  long window_width = std::lround(width * scale);
  long window_height = std::lround(height * scale);
  long x = long(area.x) * scale + (long(area.width) * scale - window_width) / 2;
  long y = long(area.y) * scale + (long(area.height) * scale - window_height) / 2;
  gtk_window_move(window, static_cast<int>(x / scale), static_cast<int>(y / scale));
}

void apply_background(GtkWindow* window, const RgbaColour& colour) {
  char alpha[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_dtostr(alpha, sizeof alpha, colour.alpha / 255.0);
  std::string css = "window { background-color: rgba(" + std::to_string(colour.red) + "," +
                    std::to_string(colour.green) + "," + std::to_string(colour.blue) + "," + alpha + "); }";
  GRef<GtkCssProvider> provider = adopt_gref(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void apply_icon(GtkWindow* window, const RgbaImage& icon) {
  GRef<GdkPixbuf> pixbuf = adopt_gref(gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(icon.pixels.data()), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

// The window of the window system, for one definition.
NativeWindow* make_native_window(Shell::Impl& shell, const WindowDefinition& d) {
  auto native = std::make_unique<NativeWindow>();
  native->id = shell.next_window_id++;
  native->label = std::string(d.label);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(shell.application.get()));
  native->window = window;

  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, round_half_away(d.width), round_half_away(d.height));
  gtk_window_set_resizable(window, d.resizable);
  gtk_window_set_deletable(window, d.closable);
  if (d.min_width || d.min_height || d.max_width || d.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (d.min_width || d.min_height) {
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
  if (!GDK_IS_X11_DISPLAY(display)) add_wayland_title_bar(window);

  if (shell.manifest.window_icon) apply_icon(window, *shell.manifest.window_icon);
  if (d.background_colour) apply_background(window, *d.background_colour);

  if (std::optional<ColourScheme> scheme = read_colour_scheme()) apply_colour_scheme(*scheme);

  native->vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), native->vbox);
  native->maximized = gtk_window_is_maximized(window);

  connect_window_signal(window, "delete-event", G_CALLBACK(on_delete_event), shell, native->id);
  connect_window_signal(window, "destroy", G_CALLBACK(on_destroy), shell, native->id);
  connect_window_signal(window, "window-state-event", G_CALLBACK(on_window_state_event), shell, native->id);
  connect_window_signal(window, "configure-event", G_CALLBACK(on_configure_event), shell, native->id);
  connect_window_signal(window, "focus-in-event", G_CALLBACK(on_focus_change), shell, native->id);
  connect_window_signal(window, "focus-out-event", G_CALLBACK(on_focus_change), shell, native->id);

  NativeWindow* raw = native.get();
  shell.natives.emplace(raw->id, std::move(native));
  return raw;
}

}  // namespace

void start_window_system_watchers(Shell::Impl& shell) { start_desktop_watchers(shell); }

Result<WindowPtr> create_window(Shell::Impl& shell, const WindowDefinition& definition) {
  assert_main_thread();
  std::string label(definition.label);
  // 1. The label.
  if (!is_valid_window_label(label)) return make_error(std::string(kInvalidLabelMessage), "Label");
  {
    std::lock_guard lock(shell.registry_mutex);
    if (shell.webviews.count(label) || shell.windows.count(label))
      return make_error(duplicate_label_message(label), "Label");
  }
  // 2. The location.
  Result<Url> location =
      resolve_window_location(definition.location, shell.manifest.configuration.build_settings.front_end_location);
  if (!location.ok()) return location.error();
  // 3. Schemes and page scripts.
  WebviewPreparation preparation = prepare_webview(shell, label);
  // 4. The data directory.
  std::optional<std::string> data_directory;
  if (definition.data_directory) {
    data_directory = std::string(*definition.data_directory);
  } else {
    data_directory =
        web_data_directory(shell.manifest.configuration.app_identifier, DirectoryEnvironment::from_process());
  }
  if (data_directory) {
    Result<void> created = create_data_directory(*data_directory);
    if (!created.ok()) return created.error();
  }
  // 5. The window, then its web view.
  NativeWindow* native = make_native_window(shell, definition);
  Result<void> webview = create_webview(shell, *native, definition, data_directory, *location, std::move(preparation));
  if (!webview.ok()) {
    gtk_widget_destroy(GTK_WIDGET(native->window));
    return webview.error();
  }
  if (definition.visible) gtk_widget_show_all(GTK_WIDGET(native->window));
  // 6. The registries and the services' window-ready hooks.
  auto window = std::make_shared<ShellWindow>(shell, native->id, label);
  {
    std::lock_guard lock(shell.registry_mutex);
    shell.windows.emplace(label, window);
  }
  shell.services.run_window_ready(*shell.shell, window);
  {
    std::lock_guard lock(shell.registry_mutex);
    shell.webviews.emplace(label, std::make_shared<ShellWebview>(shell, native->id, label));
  }
  if (definition.focused_at_start && native->webview) gtk_widget_grab_focus(GTK_WIDGET(native->webview));
  return WindowPtr(window);
}

}  // namespace tamble
