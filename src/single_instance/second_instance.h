#pragma once
// What a running instance does when a later launch hands over to it, apart
// from the bus: the handler the guard calls, and the program's own one.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/model/service.h"
#include "src/model/window_handle.h"

namespace tamble {

// Called on the guard's own thread for every ExecuteCallback call, never
// twice at the same time.
using SecondInstanceHandler = std::function<void(ShellHandle&, std::vector<std::string> argv, std::string cwd)>;

// The program's handler: un-minimizes the window "main" and then asks for
// the focus for it; argv and cwd are not used.
void on_second_instance(ShellHandle& shell, const std::vector<std::string>& argv, const std::string& cwd);

// The window labelled `label` that holds the web view of that label, when
// every web view of that window bears the window's label; otherwise null.
WindowPtr find_window_by_label(ShellHandle& shell, std::string_view label);

}  // namespace tamble
