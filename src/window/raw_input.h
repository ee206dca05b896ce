#pragma once
// The raw-input reader: on X11, raw device events of the whole X server,
// read on a thread of their own and handed to the main thread. The shell
// turns them into run events; no service acts on them.

#include <functional>

namespace tamble {

enum class RawInputType { kKeyPress, kKeyRelease, kButtonPress, kButtonRelease, kMotion };

struct RawInputEvent {
  RawInputType type;
  int detail;  // the key code or button number; 0 for motion
};

// Starts the reader when the default GDK display is an X11 display and
// libX11 and libXi can be loaded at run time; otherwise returns quietly and
// nothing else changes. Called once, on the main thread, after GTK is
// initialised. `deliver` runs on the main thread, once per event. The reader
// thread is detached and runs until the process ends.
void start_raw_input_reader(std::function<void(const RawInputEvent&)> deliver);

}  // namespace tamble
