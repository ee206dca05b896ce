#include "src/base/main_thread.h"

#include <atomic>
#include <thread>

namespace tamble {

namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_boxed(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_boxed(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main_thread(std::function<void()> task, LoopPriority priority) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, static_cast<int>(priority));
  g_source_set_callback(source, run_boxed, new std::function<void()>(std::move(task)), free_boxed);
  g_source_set_name(source, "tamble posted task");
  GMainContext* context = g_main_context_default();
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_context_wakeup(context);
}

void run_on_main_thread(std::function<void()> task) {
  if (is_main_thread())
    task();
  else
    post_to_main_thread(std::move(task));
}

}  // namespace tamble
