#include <gtest/gtest.h>
#include <pthread.h>

#include "src/base/fatal.h"
#include "src/base/thread_pool.h"
#include "src/shell/manifest_thread.h"

namespace tamble {
namespace {

TEST(FatalReport, NamesThreadIdLocationAndMessage) {
  auto where = SourceLocation::current();
  std::string report = format_fatal_report("main", 42, "Failed to initialize gtk backend!", where);
  EXPECT_EQ(report, "thread 'main' (42) panicked at " + std::string(where.file_name()) + ":" +
                        std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                        ":\nFailed to initialize gtk backend!\n");
}

TEST(FatalReportDeathTest, EndsWithStatus101AndANoteOnStackTraces) {
  EXPECT_EXIT(fatal("boom"), testing::ExitedWithCode(101),
              "panicked at .*start_up_test.cpp:[0-9]+:[0-9]+:\nboom\nnote: .*TAMBLE_BACKTRACE=1");
}

TEST(FatalReportDeathTest, TheSwitchPrintsAStackTrace) {
  EXPECT_EXIT(
      {
        setenv("TAMBLE_BACKTRACE", "1", 1);
        fatal("boom");
      },
      testing::ExitedWithCode(101), "boom\nstack backtrace:\n");
}

TEST(ManifestThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::string name;
  size_t stack = 0;
  Manifest manifest = hand_over_manifest([&] {
    char buffer[32];
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_manifest(AssetStore{});
  });
  EXPECT_EQ(name, kManifestThreadName);
  EXPECT_GE(stack, kManifestThreadStack);
  EXPECT_EQ(manifest.configuration.app_identifier, "com.pellmarrow.social.desktop");
}

TEST(ManifestThreadDeathTest, AFailureOnTheThreadReportsTwiceAndEndsWith101) {
  EXPECT_EXIT(hand_over_manifest([]() -> Manifest { fatal("front-end location does not parse"); }),
              testing::ExitedWithCode(101),
              "thread 'manifest-create' .*\nfront-end location does not parse\n(.|\n)*"
              "the generated manifest context failed during creation\n");
}

TEST(ManifestThread, StackSizeRules) {
  EXPECT_EQ(manifest_stack_size(8u << 20, 16384, 4096, false), 8u << 20);
  EXPECT_EQ(manifest_stack_size(1000, 16384, 4096, false), 16384u);
  EXPECT_EQ(manifest_stack_size((8u << 20) + 1, 16384, 4096, true), (8u << 20) + 4096);
}

TEST(ThreadPool, WorkerCountFromTheEnvironment) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(ThreadPool::worker_count_from_env("3"), 3u);
  for (const char* bad : {"", "0", "-2", "+2", "x", "3x"})
    EXPECT_EQ(ThreadPool::worker_count_from_env(bad), cores) << bad;
  EXPECT_EQ(ThreadPool::worker_count_from_env(nullptr), cores);
}

TEST(ThreadPool, RunsEveryTask) {
  ThreadPool pool(3);
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < 100; ++i)
    pool.spawn([&] {
      std::lock_guard l(m);
      ++done;
      cv.notify_all();
    });
  std::unique_lock l(m);
  cv.wait(l, [&] { return done == 100; });
  EXPECT_EQ(done, 100);
}

// A worker woken ahead of a task must never leave the task, or a task
// spawned beside it, waiting: every mix of prepare and spawn runs them all.
TEST(ThreadPool, PreparedWorkersLeaveNoTaskWaiting) {
  ThreadPool pool(4);
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  auto task = [&] {
    std::lock_guard l(m);
    ++done;
    cv.notify_all();
  };
  int spawned = 0;
  for (int i = 0; i < 3000; ++i) {
    switch (i % 5) {
      case 0: pool.prepare(); pool.spawn(task); spawned += 1; break;
      case 1: pool.prepare(); break;  // a prepared worker that gets nothing
      case 2: pool.prepare(); pool.spawn(task); pool.spawn(task); spawned += 2; break;
      case 3: pool.spawn(task); pool.prepare(); spawned += 1; break;
      case 4:
        if (i % 100 == 4) std::this_thread::sleep_for(std::chrono::microseconds(300));  // past the spin
        pool.spawn(task);
        spawned += 1;
        break;
    }
  }
  std::unique_lock l(m);
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return done == spawned; }))
      << done << " of " << spawned;
}

// Two tasks where the first waits for the second: the second must get a
// worker of its own even while the prepared worker is busy with the first.
TEST(ThreadPool, TaskSpawnedBesideABusyPreparedWorkerRuns) {
  ThreadPool pool(2);
  for (int round = 0; round < 50; ++round) {
    std::mutex m;
    std::condition_variable cv;
    bool second_ran = false;
    bool first_saw_it = false;
    bool first_done = false;
    pool.prepare();
    // Most rounds the prepared worker is spinning by the time the tasks come.
    std::this_thread::sleep_for(std::chrono::microseconds(round % 2 ? 40 : 0));
    pool.spawn([&] {
      std::unique_lock l(m);
      first_saw_it = cv.wait_for(l, std::chrono::seconds(2), [&] { return second_ran; });
      first_done = true;
      cv.notify_all();
    });
    pool.spawn([&] {
      std::lock_guard l(m);
      second_ran = true;
      cv.notify_all();
    });
    std::unique_lock l(m);
    cv.wait(l, [&] { return first_done; });
    ASSERT_TRUE(first_saw_it) << "round " << round;
  }
}

}  // namespace
}  // namespace tamble
