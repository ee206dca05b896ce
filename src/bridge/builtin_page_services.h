#pragma once
// The built-in services that only add page scripts: "path" and "event". They
// serve no page command. Also the window service's drag-region script.

#include <string_view>

#include "src/model/service.h"

namespace tamble {

Service make_path_service();
Service make_event_service();

// The drag-region script, for the window service's page scripts (top frame).
std::string_view drag_region_script();

}  // namespace tamble
