/*
 * Builds the "path" and "event" services, each carrying one embedded page script and a route that
 * serves nothing. Also exposes the embedded drag-region script.
 */
#include "src/bridge/builtin_page_services.h"

#include "embedded/drag_region_js.h"
#include "embedded/event_service_js.h"
#include "embedded/path_service_js.h"

namespace tamble {

namespace {

Service page_script_service(std::string name, std::string_view script) {
  Service service;
  service.name = std::move(name);
  // Claims no command, so the dispatcher rejects any command sent to these services as not found.
  service.route = [](ShellHandle&, Invocation&) { return false; };
  service.page_scripts.push_back({script, true});
  return service;
}

}  // namespace

Service make_path_service() { return page_script_service("path", embedded::path_service_js); }

Service make_event_service() { return page_script_service("event", embedded::event_service_js); }

std::string_view drag_region_script() { return embedded::drag_region_js; }

}  // namespace tamble
