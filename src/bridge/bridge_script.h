#pragma once
// The page-bridge script: the compiled-in template (js/bridge.js) with this
// run's key, the message-encoding function (js/process_ipc_message.js), the
// operating-system name and the channel-fetch command filled in.

#include <string>
#include <string_view>

namespace tamble {

inline constexpr std::string_view kOsName = "linux";

// Placeholders of the bridge template; each stands in it exactly once.
inline constexpr std::string_view kInvokeKeyPlaceholder = "__TEMPLATE_invoke_key__";
inline constexpr std::string_view kProcessIpcMessagePlaceholder = "__RAW_process_ipc_message_fn__";
inline constexpr std::string_view kOsNamePlaceholder = "__TEMPLATE_os_name__";
inline constexpr std::string_view kFetchChannelDataPlaceholder = "__TEMPLATE_fetch_channel_data_command__";

// The embedded texts, unrendered.
std::string_view bridge_template();
std::string_view process_ipc_message_function();

// Every occurrence of `pattern`, left to right without overlaps, replaced by
// `replacement`. Plain text, no pattern syntax; an empty pattern changes nothing.
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement);

// JSON.parse('...') around `json_text` (a to_json_string of src/base/text.h),
// with every backslash and single quote of it escaped, so that the page
// evaluates it to the JSON value.
std::string wrap_in_json_parse(std::string_view json_text);

// The bridge script for this run. Made once, in program_main, before the
// shell is built; injected into every page of the web view.
std::string render_invoke_script(std::string_view key);

}  // namespace tamble
