/*
 * Runs a manifest build on its own thread with a large stack, and hands the result back to the
 * caller, which blocks on the join. The ThreadCall sits on the caller's stack and is shared with
 * the thread. The thread fills result only when build returns, so an empty result after the join
 * means the build failed on that thread.
 */
#include "src/model/manifest_thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "src/base/fatal.h"

namespace tamble {

namespace {

struct ThreadCall {
  const std::function<Manifest()>* build = nullptr;
  std::optional<Manifest> result;
};

void* manifest_thread_main(void* data) {
  pthread_setname_np(pthread_self(), kManifestThreadName);
  // A fatal failure on this thread ends the thread; the joining thread
  // reports it.
  set_fatal_ends_thread(true);
  auto* call = static_cast<ThreadCall*>(data);
  call->result.emplace((*call->build)());
  return nullptr;
}

}  // namespace

std::size_t manifest_stack_size(std::size_t requested, std::size_t system_minimum, std::size_t page_size,
                                bool round_to_pages) {
  std::size_t size = requested < system_minimum ? system_minimum : requested;
  if (round_to_pages && page_size > 0) size = (size + page_size - 1) / page_size * page_size;
  return size;
}

Manifest hand_over_manifest(const std::function<Manifest()>& build) {
  ThreadCall call{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  long page = sysconf(_SC_PAGESIZE);
  // The size is first set unrounded; only when the system refuses it with EINVAL is it rounded up
  // to whole pages and set again, using the real page size or 4096 when sysconf fails.
  std::size_t stack = manifest_stack_size(kManifestThreadStack, PTHREAD_STACK_MIN, 0, false);
  if (pthread_attr_setstacksize(&attr, stack) == EINVAL) {
    stack = manifest_stack_size(kManifestThreadStack, PTHREAD_STACK_MIN,
                                page > 0 ? static_cast<std::size_t>(page) : 4096, true);
    pthread_attr_setstacksize(&attr, stack);
  }
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, manifest_thread_main, &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  rc = pthread_join(thread, nullptr);
  if (rc != 0) fatal(std::string("failed to join thread: ") + std::strerror(rc));
  if (!call.result) {
    std::string line = std::string(kManifestThreadFailed) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    end_process(kFatalStatus);
  }
  return std::move(*call.result);
}

}  // namespace tamble
