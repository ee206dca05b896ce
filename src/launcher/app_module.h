#pragma once
// Finding and entering the program module, which holds everything that needs
// the window system and the web engine. It lies beside the launcher's own
// executable and is loaded from there only.

#include <optional>
#include <string>
#include <string_view>

namespace tamble {

// The directory of `executable_path` joined with `module_name`; nullopt when
// the path has no directory part.
std::optional<std::string> module_path_beside(std::string_view executable_path, std::string_view module_name);

// The launcher's own executable by /proc/self/exe, or nullopt.
std::optional<std::string> own_executable_path();

// Opens the module `module_name` beside the launcher's executable and enters
// it with `argc` and `argv`. When it cannot be opened or has no entry point,
// writes one line naming it and the loader's reason to standard error and
// ends the process with the fatal status.
[[noreturn]] void enter_app_module(std::string_view module_name, int argc, char** argv);

}  // namespace tamble
