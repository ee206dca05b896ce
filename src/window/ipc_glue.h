#pragma once
// Where WebKit meets the page bridge: the "ipc" scheme's requests, the
// script messages, the page scripts and the events sent to the page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/window/webview_glue.h"

namespace tamble {

void serve_ipc_scheme_request(Shell::Impl& shell, WebKitURISchemeRequest* request);
void serve_ipc_post_message(Shell::Impl& shell, const std::string& webview_label, std::string_view text,
                            std::optional<std::string> page_address);

// The page scripts of a web view, in injection order.
std::vector<PreparedScript> assemble_webview_scripts(Shell::Impl& shell, const std::string& label);

// A script that hands a named event with its payload to the page's
// listeners.
std::string render_page_event_script(std::string_view event_name, const nlohmann::json& payload);

}  // namespace tamble
