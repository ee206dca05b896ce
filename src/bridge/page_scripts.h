#pragma once
// The scripts every page of a web view gets at document start, and the
// shell's side of the page's event system.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/model/service.h"

namespace tamble {

// One WebKit user script, injected at document start.
struct UserScript {
  std::string source;
  bool top_frame_only = true;
};

struct PageScriptInputs {
  std::string_view bridge_script;  // render_invoke_script's result
  std::string_view window_label;
  std::string_view webview_label;
  // Every service's page scripts, in service-list order.
  std::vector<Service::PageScript> service_scripts;
  // The manifest's page-API scripts (empty when the global page API is off).
  std::vector<std::string_view> page_api_scripts;
};

// The page object `ipc` over the script-message handler "ipc". The web view
// adds it itself, for the top frame, before the scripts below.
std::string_view ipc_object_script();

// The rest of a web view's page scripts, in injection order: the in-shell
// flag and internals object; the bridge script; the labels; the start-up
// script; each service script, run at once inside a function of its own, for
// the frames its service asks for; the page-API scripts. Called by the web
// view layer for each web view it is about to create.
std::vector<UserScript> assemble_page_scripts(const PageScriptInputs& inputs);

// A script that, run in the page's top frame, delivers `event_name` with
// `payload` to the page's listeners of that event.
std::string render_emit_event_script(std::string_view event_name, const nlohmann::json& payload);

}  // namespace tamble
