#include "src/base/main_thread.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tamble {

namespace {

std::atomic<std::thread::id> g_main_thread{};

// The tasks, and the source that runs them; attached to the default main
// context at the first post.
struct MainThreadQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  GSource* source = nullptr;
  bool closed = false;
};

// Never destroyed: threads that live until exit may still post.
MainThreadQueue& main_thread_queue() {
  static auto* queue = new MainThreadQueue;
  return *queue;
}

// A post makes the source ready (ready time 0, which wakes the context from
// any thread); a dispatch makes it wait again, then runs what was queued
// until then. Tasks posted while it runs wait for the next dispatch.
gboolean run_queued_tasks(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  std::deque<std::function<void()>> tasks;
  {
    MainThreadQueue& queue = main_thread_queue();
    std::lock_guard lock(queue.mutex);
    tasks.swap(queue.tasks);
  }
  for (std::function<void()>& task : tasks) task();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_source_funcs = {nullptr, nullptr, run_queued_tasks, nullptr, nullptr, nullptr};

}  // namespace

void set_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void assert_main_thread(SourceLocation where) {
  if (!is_main_thread()) fatal("called off the event loop's thread", where);
}

bool post_to_main_thread(std::function<void()> task) {
  MainThreadQueue& queue = main_thread_queue();
  std::lock_guard lock(queue.mutex);
  if (queue.closed) return false;
  if (!queue.source) {
    queue.source = g_source_new(&queue_source_funcs, sizeof(GSource));
    g_source_set_priority(queue.source, static_cast<int>(LoopPriority::kPosted));
    g_source_set_name(queue.source, "tamble main-thread queue");
    g_source_attach(queue.source, g_main_context_default());
  }
  queue.tasks.push_back(std::move(task));
  g_source_set_ready_time(queue.source, 0);
  return true;
}

void run_on_main_thread(std::function<void()> task) {
  if (is_main_thread())
    task();
  else
    post_to_main_thread(std::move(task));
}

void close_main_thread_queue() {
  MainThreadQueue& queue = main_thread_queue();
  std::deque<std::function<void()>> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard lock(queue.mutex);
    queue.closed = true;
    dropped.swap(queue.tasks);
    source = std::exchange(queue.source, nullptr);
  }
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

}  // namespace tamble
