/*
 * Renders the page-bridge script by plain text substitution over the embedded template. The
 * message-encoding function goes in as raw code. The key, OS name and fetch command each go in as
 * a JSON.parse expression built from their JSON string form.
 */
#include "src/bridge/bridge_script.h"

#include "embedded/bridge_js.h"
#include "embedded/process_ipc_message_js.h"
#include "src/base/text.h"
#include "src/model/protocol.h"

namespace tamble {

std::string_view bridge_template() { return embedded::bridge_js; }
std::string_view process_ipc_message_function() { return embedded::process_ipc_message_js; }

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // The search resumes after the last match in the original text, so replacement text is never
  // scanned again: replace_all("aaa", "aa", "b") gives "ba".
  for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string wrap_in_json_parse(std::string_view json_text) {
  std::string out = "JSON.parse('";
  for (char c : json_text) {
    // Escapes for a single-quoted JavaScript literal: the JSON text "a'b", with its double quotes,
    // becomes JSON.parse('"a\'b"').
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += "')";
  return out;
}

std::string render_invoke_script(std::string_view key) {
  std::string script = replace_all(bridge_template(), kProcessIpcMessagePlaceholder, process_ipc_message_function());
  const std::pair<std::string_view, std::string_view> values[] = {
      {kOsNamePlaceholder, kOsName},
      {kFetchChannelDataPlaceholder, protocol::kChannelFetchCommand},
      {kInvokeKeyPlaceholder, key},
  };
  for (const auto& [placeholder, value] : values)
    script = replace_all(script, placeholder, wrap_in_json_parse(to_json_string(value)));
  return script;
}

}  // namespace tamble
