#include "src/base/main_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "src/model/one_shot.h"

namespace tamble {
namespace {

// Iterates the default main context until `done` holds or ten seconds have
// passed; returns whether it held.
template <class Done>
bool iterate_until(Done done) {
  bool timed_out = false;
  guint timer = g_timeout_add_seconds(
      10,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

// Tasks of several threads, the main thread's among them, all run on the
// thread that iterates the context, each thread's in the order it posted them.
TEST(MainThreadQueue, RunsEveryThreadsTasksOnTheMainThreadInPostingOrder) {
  set_main_thread();
  constexpr int kThreads = 3, kTasks = 200;
  struct Ran {
    int thread, task;
    bool on_main_thread;
  };
  std::vector<Ran> ran;  // touched on the main thread only
  auto post_all = [&ran](int thread) {
    for (int task = 0; task < kTasks; ++task)
      ASSERT_TRUE(post_to_main_thread([&ran, thread, task] { ran.push_back({thread, task, is_main_thread()}); }));
  };
  std::vector<std::thread> posters;
  for (int thread = 1; thread < kThreads; ++thread) posters.emplace_back(post_all, thread);
  post_all(0);
  for (std::thread& poster : posters) poster.join();

  ASSERT_TRUE(iterate_until([&] { return ran.size() == static_cast<size_t>(kThreads * kTasks); }));
  std::vector<int> next(kThreads, 0);
  for (const Ran& r : ran) {
    EXPECT_TRUE(r.on_main_thread);
    EXPECT_EQ(r.task, next[r.thread]++) << "thread " << r.thread;
  }
}

// Ends the child with `why` on its error output, which the death test shows.
[[noreturn]] void fail_child(const char* why) {
  std::fputs(why, stderr);
  std::fputc('\n', stderr);
  _exit(1);
}

// Runs in the child: closes the queue as the event loop's end does; ends
// with 0 when a queued task was dropped unrun, its waiting query was told,
// and a later post failed and dropped its task.
[[noreturn]] void close_with_a_query_queued_then_post() {
  set_main_thread();
  bool ran = false;
  auto [sender, receiver] = OneShot<int>::make();
  auto boxed = std::make_shared<OneShot<int>::Sender>(std::move(sender));
  if (!post_to_main_thread([&ran, boxed] {
        ran = true;
        boxed->send(1);
      }))
    fail_child("a post before the close failed");
  boxed.reset();
  // The query waits on a thread of its own, so that one left waiting fails
  // the test here rather than at the test's time-out; the child ends with
  // the thread still blocked.
  std::promise<std::optional<int>> told;
  std::future<std::optional<int>> answer = told.get_future();
  std::thread([told = std::move(told), receiver = std::move(receiver)]() mutable {
    told.set_value(receiver.wait());
  }).detach();
  close_main_thread_queue();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    fail_child("the query waiting on a dropped task was not told within 10 s");
  if (answer.get()) fail_child("the query waiting on a dropped task got an answer");

  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool posted = true;
  std::thread([&posted, held = std::move(held)]() mutable {
    posted = post_to_main_thread([held = std::move(held)] {});
  }).join();
  if (posted) fail_child("a post after the close succeeded");
  if (!watch.expired()) fail_child("a post after the close kept its task");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (ran) fail_child("a task dropped by the close ran");
  _exit(0);
}

// Once the loop has ended and the queue is closed, a task still queued is
// dropped unrun, so a query waiting on it learns at once that it goes
// unanswered; a later post fails and drops its task.
TEST(MainThreadQueue, ClosingDropsWhatIsQueuedAndRefusesLaterPosts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(close_with_a_query_queued_then_post(), testing::ExitedWithCode(0), "");
}

TEST(MainThreadQueue, AssertMainThreadEndsTheProcessOffTheMainThreadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_main_thread();
  assert_main_thread();
  EXPECT_EXIT(
      {
        set_main_thread();
        std::thread([] { assert_main_thread(); }).join();
        _exit(0);
      },
      testing::ExitedWithCode(101), "called off the event loop's thread");
}

}  // namespace
}  // namespace tamble
