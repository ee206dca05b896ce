// The desktop's colour scheme and, on X11, raw input, followed while the
// shell runs.

#include "src/window/colour_scheme.h"
#include "src/window/raw_input.h"
#include "src/window/webview_glue.h"

namespace tamble {

void start_desktop_watchers(Shell::Impl& shell) {
  watch_colour_scheme([](ColourScheme scheme) { apply_colour_scheme(scheme); });
  // Raw input events reach the services as run events, once a service
  // listens to them; none of this program's does.
  std::shared_ptr<RawInputReader> reader = start_raw_input_reader([&shell](const RawInputEvent&) {
    RunEvent event;
    event.kind = RunEvent::Kind::kRawInput;
    shell.deliver(event);
  });
  if (reader) shell.listen_to_raw_input = [reader] { reader->listen(); };
}

}  // namespace tamble
