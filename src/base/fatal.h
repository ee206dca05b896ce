#pragma once
// The fatal report and the one way the process ends.

#include <source_location>
#include <string_view>

namespace tamble {

// Status of every failed start.
inline constexpr int kFatalStatus = 101;

// Writes the fatal report to standard error: the calling thread's name and
// numeric id, the source location as file:line:column, the message, and a note
// on how to get a stack trace (printed when TAMBLE_BACKTRACE=1). Then ends the
// process with status 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// When set on the calling thread, fatal() ends that thread (with its
// destructors run) after writing the report, instead of the process; the
// thread that joins it decides. Used by the manifest thread.
void set_fatal_ends_thread(bool ends_thread);

// Formats the report that fatal() writes, without the backtrace. For tests.
std::string format_fatal_report(std::string_view thread_name, long thread_id,
                                std::string_view message, const std::source_location& where);

// Flushes standard output and error and ends the process with `status`.
// Only the first caller ends the process; any other thread that calls it
// later blocks until the process is gone. Exit handlers of static objects do
// not run, so threads that live until exit neither block nor abort the end.
[[noreturn]] void end_process(int status);

// Installs the allocation-failure handler: running out of memory writes one
// line to standard error and ends the process at once.
void install_allocation_failure_handler();

}  // namespace tamble
