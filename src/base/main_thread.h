#pragma once
// The event loop's thread and the one helper that posts work to it.

#include <glib.h>

#include <functional>

namespace tamble {

// Priorities of the sources that the shell adds to the main context.
enum class LoopPriority : int {
  kPosted = G_PRIORITY_DEFAULT,      // posted window operations and replies
  kIdle = G_PRIORITY_DEFAULT_IDLE,   // the idle steps of a maximize (200)
};

// Records the calling thread as the event loop's thread. Called once by the
// entry point before the loop runs.
void set_main_thread();
bool is_main_thread();

// Boxes `task`, adds it to GLib's default main context and wakes the context.
// The task runs on the event loop's thread in posting order.
void post_to_main_thread(std::function<void()> task,
                         LoopPriority priority = LoopPriority::kPosted);

// Runs `task` at once when called on the event loop's thread; otherwise
// posts it.
void run_on_main_thread(std::function<void()> task);

}  // namespace tamble
