#pragma once
// The fatal report and the one way the process ends.

#include <cstdint>
#include <source_location>
#include <string_view>

namespace tamble {

// The caller's source location. clang 14 over GCC 12's standard library has
// no std::source_location (the library needs a builtin that this clang
// lacks); the same compiler builtins give the same four facts there.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          uint_least32_t line = __builtin_LINE(),
                                          uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
};
#endif

// Status of every failed start.
inline constexpr int kFatalStatus = 101;

// Writes the fatal report to standard error: the calling thread's name and
// numeric id, the source location as file:line:column, the message, and a note
// on how to get a stack trace (printed when TAMBLE_BACKTRACE=1). Then ends the
// process with status 101.
[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());

// When set on the calling thread, fatal() ends that thread (with its
// destructors run) after writing the report, instead of the process; the
// thread that joins it decides. Used by the manifest thread.
void set_fatal_ends_thread(bool ends_thread);

// Formats the report that fatal() writes, without the backtrace. For tests.
std::string format_fatal_report(std::string_view thread_name, long thread_id, std::string_view message,
                                const SourceLocation& where);

// Flushes standard output and error and ends the process with `status`.
// Only the first caller ends the process; any other thread that calls it
// later blocks until the process is gone. Exit handlers of static objects do
// not run, so threads that live until exit neither block nor abort the end.
[[noreturn]] void end_process(int status);

// Installs the allocation-failure handler: running out of memory writes one
// line to standard error and ends the process at once.
void install_allocation_failure_handler();

}  // namespace tamble
