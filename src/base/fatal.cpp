/*
 * Writes a fatal report for the calling thread to standard error, then ends either that thread or
 * the whole process. fatal() builds the text with format_fatal_report and adds either a backtrace
 * or a hint. It then calls end_process, unless set_fatal_ends_thread(true) was called earlier on
 * the same thread. end_process lets only its first caller through, using the shared g_ending flag.
 */
#include "src/base/fatal.h"

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "src/base/environment.h"

namespace tamble {

namespace {

// Turns true once, in the first end_process call; every later caller fails the exchange and parks
// in pause().
std::atomic<bool> g_ending{false};
thread_local bool t_fatal_ends_thread = false;

// Loops because write may take only part of the text; an interrupted call is retried, and any
// other error drops the rest.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool backtrace_requested() {
  const char* value = std::getenv(env::kBacktrace);
  // Only the exact value "1" turns backtraces on; "true" or "2" do not.
  return value && std::strcmp(value, "1") == 0;
}

// Runs as the new-handler when operator new fails, so it writes a fixed literal instead of
// building a string.
void on_allocation_failure() {
  write_all(STDERR_FILENO, "memory allocation failed: out of memory\n");
  std::abort();
}

}  // namespace

std::string format_fatal_report(std::string_view thread_name, long thread_id, std::string_view message,
                                const SourceLocation& where) {
  std::string report = "thread '";
  report += thread_name;
  report += "' (";
  report += std::to_string(thread_id);
  report += ") panicked at ";
  report += where.file_name();
  report += ':';
  report += std::to_string(where.line());
  report += ':';
  report += std::to_string(where.column());
  report += ":\n";
  report += message;
  report += '\n';
  return report;
}

void fatal(std::string_view message, SourceLocation where) {
  char name[64] = "<unnamed>";
  // Falls back to the placeholder both when the name cannot be read and when the thread's name is
  // empty.
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') std::strcpy(name, "<unnamed>");
  long tid = static_cast<long>(::syscall(SYS_gettid));
  std::string report = format_fatal_report(name, tid, message, where);
  if (backtrace_requested()) {
    write_all(STDERR_FILENO, report);
    write_all(STDERR_FILENO, "stack backtrace:\n");
    void* frames[128];
    int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  } else {
    report += "note: run with `TAMBLE_BACKTRACE=1` environment variable to display a backtrace\n";
    write_all(STDERR_FILENO, report);
  }
  // Checked after the report is written, so a thread-ending fatal still leaves its report.
  if (t_fatal_ends_thread) pthread_exit(nullptr);
  end_process(kFatalStatus);
}

void set_fatal_ends_thread(bool ends_thread) { t_fatal_ends_thread = ends_thread; }

void end_process(int status) {
  bool expected = false;
  if (!g_ending.compare_exchange_strong(expected, true)) {
    // Another thread is ending the process; wait for it to be gone.
    for (;;) pause();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void install_allocation_failure_handler() { std::set_new_handler(on_allocation_failure); }

}  // namespace tamble
