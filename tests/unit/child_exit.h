#pragma once

// Waiting for a child process to end, with a deadline: the wait sleeps on
// the child's pidfd until it ends or the deadline passes, and a child still
// running then is killed and reaped.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace tamble::testing_support {

// The child's wait status once it has ended, or nothing when it was still
// running at the deadline (it is killed and reaped then).
inline std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  // glibc 2.36 declares pidfd_open without C linkage; the system call serves.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  if (fd >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) {
        ended = true;
        break;
      }
      if (ready < 0 && errno != EINTR) break;
    }
    close(fd);
  }
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::nullopt;
  if (!ended) return std::nullopt;
  return status;
}

}  // namespace tamble::testing_support
