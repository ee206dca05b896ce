#pragma once
// The raw-input reader: on X11, raw device events of the whole X server,
// read on a thread of their own and handed to the main thread. The shell
// turns them into run events for the services that listen to them; none of
// this program's does.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tamble {

enum class RawInputType { kKeyPress, kKeyRelease, kButtonPress, kButtonRelease, kMotion };

struct RawInputEvent {
  RawInputType type;
  int detail;  // the key code or button number; 0 for motion
};

// A started reader. Until listen() is called its thread sleeps and the X
// server sends it nothing: raw events are selected only once someone listens,
// so that a pointer moving over other windows costs the process nothing.
class RawInputReader {
 public:
  // Any thread; later calls do nothing.
  void listen();
  // The reader thread: sleeps until listen() has been called.
  void wait_for_listener();

 private:
  std::mutex mutex_;
  std::condition_variable listened_;
  bool listening_ = false;
};

// Starts the reader when the default GDK display is an X11 display and
// libX11 and libXi can be loaded at run time; otherwise returns null and
// nothing else changes. Called once, on the main thread, after GTK is
// initialised. `deliver` runs on the main thread, once per event, once the
// reader listens. The reader thread is detached and runs until the process
// ends.
std::shared_ptr<RawInputReader> start_raw_input_reader(std::function<void(const RawInputEvent&)> deliver);

}  // namespace tamble
