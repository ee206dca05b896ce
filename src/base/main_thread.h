#pragma once
// The event loop's thread, and the one queue by which work of any thread
// reaches it.

#include <glib.h>

#include <functional>

#include "src/base/fatal.h"

namespace tamble {

// Every priority of a source that the program adds to the main context. GTK's
// own sources sit among them: the window system's events at
// G_PRIORITY_DEFAULT, resizing and redrawing at G_PRIORITY_HIGH_IDLE + 10 and
// + 20.
enum class LoopPriority : int {
  // The main-thread queue: window operations posted from other threads and
  // every close of a window, the replies of page requests that WebKit must
  // be handed, colour-scheme changes, raw input events and the window-state
  // commands.
  kPosted = G_PRIORITY_DEFAULT,
  // The steps of a maximize, one per idle call (200).
  kIdle = G_PRIORITY_DEFAULT_IDLE,
};

// Records the calling thread as the event loop's thread. Called once by the
// entry point before the loop runs.
void set_main_thread();
bool is_main_thread();

// Marks a function that must run on the event loop's thread: called on any
// other thread, it ends the process with the fatal report naming the caller.
void assert_main_thread(SourceLocation where = SourceLocation::current());

// Appends `task` to the main-thread queue and wakes GLib's default main
// context; the queue's one source, at LoopPriority::kPosted, runs the tasks on
// the thread that iterates that context, in the order they were posted from
// every thread. Once the queue is closed, returns false and drops `task` on
// the calling thread.
bool post_to_main_thread(std::function<void()> task);

// Runs `task` at once when called on the event loop's thread; otherwise
// posts it.
void run_on_main_thread(std::function<void()> task);

// Closes the queue once the event loop has ended: the tasks still queued are
// dropped here (a query waiting on one learns that it goes unanswered), and
// every later post fails.
void close_main_thread_queue();

}  // namespace tamble
