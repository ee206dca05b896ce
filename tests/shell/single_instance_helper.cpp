// A process that sets the single-instance guard up with a fake shell, as a
// launch of the program does, for the guard's tests.
//
// TAMBLE_HELPER_MODE:
//   "launch" (default): runs the set-up. A second instance never comes back
//     from it; if the set-up returns, writes "went on" and exits with 3.
//   "owner": runs the set-up, writes "owner" or "alone", then keeps serving
//     until standard input is closed.
// TAMBLE_HELPER_MARK: a file created when the shell's exit clean-up runs.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/base/process_args.h"
#include "src/bus/single_instance.h"
#include "tests/shell/single_instance_fakes.h"

namespace {

class HelperShell : public tamble::testing_fakes::FakeShell {
 public:
  void clear_resource_tables() override {
    if (const char* mark = std::getenv("TAMBLE_HELPER_MARK")) {
      int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  tamble::set_process_arguments(argc, argv);
  const char* mode = std::getenv("TAMBLE_HELPER_MODE");
  bool owner_mode = mode && std::strcmp(mode, "owner") == 0;

  auto* shell = new HelperShell;  // lives until the process ends
  auto result = tamble::setup_single_instance(
      *shell, [](tamble::ShellHandle&, const std::vector<std::string>&, const std::string&) {});
  // The process ends as the program does, without exit handlers: the shell
  // is meant to live until then.
  if (!result.ok()) std::_Exit(4);
  if (!owner_mode) {
    std::puts("went on");
    std::fflush(stdout);
    std::_Exit(3);
  }
  std::puts(result->owner ? "owner" : "alone");
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  std::_Exit(0);
}
