/*
 * Builds the user scripts a web view gets at document start, and the script that delivers an event
 * to the page. Two embedded templates get their placeholders replaced by parse expressions of
 * quoted JSON text, so each label, name or scheme reaches the page as a string value. The start-up
 * script's values are fixed, so it is filled once and shared; the labels script is filled for each
 * web view. assemble_page_scripts fixes the injection order.
 */
#include "src/bridge/page_scripts.h"

#include "embedded/internals_js.h"
#include "embedded/ipc_object_js.h"
#include "embedded/labels_js.h"
#include "embedded/startup_js.h"
#include "src/base/text.h"
#include "src/bridge/bridge_script.h"

namespace tamble {

namespace {

// The scheme of the shell's own addresses where the platform needs an http
// form of them; its app scheme is not served as secure.
constexpr std::string_view kProtocolScheme = "http";

// The value is quoted with to_json_string before it is wrapped, so the placeholder is replaced by
// an expression and not by raw text.
std::string parse_expression(std::string_view value) { return wrap_in_json_parse(to_json_string(value)); }

const std::string& startup_script() {
  // A function-local static: it is filled on first use, once even if two threads get here
  // together, and every later call returns the same string.
  static const std::string script =
      replace_all(replace_all(embedded::startup_js, "__TEMPLATE_os_name__", parse_expression(kOsName)),
                  "__TEMPLATE_protocol_scheme__", parse_expression(kProtocolScheme));
  return script;
}

std::string labels_script(std::string_view window_label, std::string_view webview_label) {
  return replace_all(replace_all(embedded::labels_js, "__TEMPLATE_window_label__", parse_expression(window_label)),
                     "__TEMPLATE_webview_label__", parse_expression(webview_label));
}

}  // namespace

std::string_view ipc_object_script() { return embedded::ipc_object_js; }

std::vector<UserScript> assemble_page_scripts(const PageScriptInputs& inputs) {
  std::vector<UserScript> scripts;
  // Four fixed scripts plus one per service script and page-API script, so no push_back
  // reallocates.
  scripts.reserve(4 + inputs.service_scripts.size() + inputs.page_api_scripts.size());
  scripts.push_back({std::string(embedded::internals_js), true});
  scripts.push_back({std::string(inputs.bridge_script), true});
  scripts.push_back({labels_script(inputs.window_label, inputs.webview_label), true});
  scripts.push_back({startup_script(), true});
  for (const auto& service_script : inputs.service_scripts) {
    // Each service script gets a function scope of its own, so its top-level declarations cannot
    // clash with another script's; the newline before the closing brace keeps a final line comment
    // in the source from swallowing it.
    std::string wrapped = "(function () {\n";
    wrapped += service_script.source;
    wrapped += "\n})();\n";
    scripts.push_back({std::move(wrapped), service_script.top_frame_only});
  }
  for (std::string_view api : inputs.page_api_scripts) scripts.push_back({std::string(api), true});
  return scripts;
}

std::string render_emit_event_script(std::string_view event_name, const nlohmann::json& payload) {
  std::string script =
      "(function () { const events = window.__TAMBLE_INTERNALS__ && window.__TAMBLE_INTERNALS__.events; if (events) "
      "events.emit(";
  script += to_json_string(event_name);
  script += ", ";
  // Compact output; invalid UTF-8 in the payload's strings is replaced instead of throwing, so a
  // payload of any text still gives a script.
  script += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += "); })();";
  return script;
}

}  // namespace tamble
