#pragma once
// The window system on GTK and WebKitGTK, which the program module hands to
// the shell.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>

#include "src/shell/window_system.h"

namespace tamble {

// A window system not yet started; the shell starts it while it is built.
std::unique_ptr<WindowSystem> make_gtk_window_system();

// For tests: the toplevel of window `window_id` of a window system that
// make_gtk_window_system made; null once the window is gone. Main thread
// only.
GtkWindow* gtk_window_for_testing(WindowSystem& window_system, uint64_t window_id);

}  // namespace tamble
