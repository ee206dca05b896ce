// The desktop's colour scheme and, on X11, raw input, followed while the
// shell runs.

#include "src/window/webview_glue.h"

namespace tamble {

void start_desktop_watchers(Shell::Impl&) {}

}  // namespace tamble
