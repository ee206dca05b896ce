/*
 * Tests start-up failure handling and threads. format_fatal_report writes the thread, id, location
 * and message, and fatal() exits with status 101. By default the report ends with a note on
 * TAMBLE_BACKTRACE=1; with that variable set to 1 it prints a stack trace. hand_over_manifest runs
 * the manifest builder on its own named thread with a large stack. The tests also cover the
 * stack-size rules, and ThreadPool's worker count and running of tasks.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "src/base/fatal.h"
#include "src/base/thread_pool.h"
#include "src/model/manifest_thread.h"

namespace tamble {
namespace {

TEST(FatalReport, NamesThreadIdLocationAndMessage) {
  // The location is taken on this line, and the report must show its file, line and column joined
  // by colons.
  auto where = SourceLocation::current();
  std::string report = format_fatal_report("main", 42, "Failed to initialize gtk backend!", where);
  EXPECT_EQ(report, "thread 'main' (42) panicked at " + std::string(where.file_name()) + ":" +
                        std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                        ":\nFailed to initialize gtk backend!\n");
}

TEST(FatalReportDeathTest, EndsWithStatus101AndANoteOnStackTraces) {
  // Without TAMBLE_BACKTRACE, the report ends with a note naming TAMBLE_BACKTRACE=1.
  EXPECT_EXIT(fatal("boom"), testing::ExitedWithCode(101),
              "panicked at .*start_up_test.cpp:[0-9]+:[0-9]+:\nboom\nnote: .*TAMBLE_BACKTRACE=1");
}

TEST(FatalReportDeathTest, TheSwitchPrintsAStackTrace) {
  // EXPECT_EXIT runs the statement in a child process, so setenv does not reach later tests.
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
  // The builder runs on the manifest thread and reads that thread's own name and stack size.
  Manifest manifest = hand_over_manifest([&] {
    char buffer[32];
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_manifest(AssetStore{}, {});
  });
  EXPECT_EQ(name, kManifestThreadName);
  // The check is GE because the stack actually reserved may be rounded up from the request.
  EXPECT_GE(stack, kManifestThreadStack);
  EXPECT_EQ(manifest.configuration.app_identifier, "com.pellmarrow.social.desktop");
}

TEST(ManifestThreadDeathTest, AFailureOnTheThreadReportsTwiceAndEndsWith101) {
  // A fatal() on the manifest thread prints that thread's report, then a second report saying the
  // manifest failed during creation, and exits with 101.
  EXPECT_EXIT(hand_over_manifest([]() -> Manifest { fatal("front-end location does not parse"); }),
              testing::ExitedWithCode(101),
              "thread 'manifest-create' .*\nfront-end location does not parse\n(.|\n)*"
              "the generated manifest context failed during creation\n");
}

TEST(ManifestThread, StackSizeRules) {
  // The first case returns 8 MiB unchanged. In the second, 1000 is below the 16384 floor, so the
  // result is 16384. In the third, with the flag set, 8 MiB + 1 rounds up to the next 4096
  // multiple, 8 MiB + 4096.
  EXPECT_EQ(manifest_stack_size(8u << 20, 16384, 4096, false), 8u << 20);
  EXPECT_EQ(manifest_stack_size(1000, 16384, 4096, false), 16384u);
  EXPECT_EQ(manifest_stack_size((8u << 20) + 1, 16384, 4096, true), (8u << 20) + 4096);
}

TEST(ThreadPool, WorkerCountFromTheEnvironment) {
  // hardware_concurrency may return 0, so the fallback is at least 1.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(ThreadPool::worker_count_from_env("3"), 3u);
  // Only a plain positive decimal is used. An empty string, zero, a sign, trailing letters or null
  // falls back to the core count.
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
      // Each task counts under the mutex and notifies. The predicate wait then cannot miss a
      // notification sent before the wait begins.
      std::lock_guard l(m);
      ++done;
      cv.notify_all();
    });
  std::unique_lock l(m);
  cv.wait(l, [&] { return done == 100; });
  EXPECT_EQ(done, 100);
}

}  // namespace
}  // namespace tamble
