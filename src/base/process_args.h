#pragma once
// The process's command line as the operating system passed it. The shell
// does not interpret it; a second launch forwards it.

#include <string>
#include <vector>

namespace tamble {

// Called once by main() before anything else.
void set_process_arguments(int argc, char** argv);
// Raw bytes of every argument, argument 0 first.
const std::vector<std::string>& process_arguments();

}  // namespace tamble
