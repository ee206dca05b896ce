/*
 * Copies argv into a function-local static vector, which set_process_arguments overwrites and
 * process_arguments returns by reference.
 */
#include "src/base/process_args.h"

namespace tamble {

namespace {
std::vector<std::string>& storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_process_arguments(int argc, char** argv) {
  auto& args = storage();
  args.assign(argv, argv + argc);
}

const std::vector<std::string>& process_arguments() { return storage(); }

}  // namespace tamble
