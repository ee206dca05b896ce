// The launcher: the program's executable, which links GLib and GIO only. A
// launch while an instance is running hands its command line over to that
// instance and ends here, before the window system or the web engine is
// loaded. Every other launch loads the program module from beside this
// executable and runs it.

#include <unistd.h>

#include <cstdlib>

#include "build_config.h"
#include "src/bus/quick_handover.h"
#include "src/launcher/app_module.h"

int main(int argc, char** argv) {
  // Without a display the program ends with the window system's fatal
  // report before its guard ever takes the bus name; the hand-over is not
  // tried then, so that such a launch still ends that way.
  if (tamble::display_configured(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")) &&
      tamble::quick_handover_for(tamble::build_config::kAppIdentifier, argc, argv) ==
          tamble::QuickHandover::kHandedOver) {
    // Nothing written, no file touched: the running instance has the launch.
    ::_exit(0);
  }
  tamble::enter_app_module(TAMBLE_APP_MODULE_FILE, argc, argv);
}
