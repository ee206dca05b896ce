#pragma once
// The global page APIs the manifest carries: the core page API
// (window.__TAMBLE__ with its modules) and the window-state page API.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamble {

// Module name to the names of its service's commands.
using ServiceCommandLists = std::map<std::string, std::vector<std::string>>;

// The core page API's template filled with `commands`.
std::string render_core_page_api(const ServiceCommandLists& commands);

// The two scripts, core page API first. Rendered once per process; the views
// stay valid until it ends.
std::vector<std::string_view> page_api_scripts();

}  // namespace tamble
