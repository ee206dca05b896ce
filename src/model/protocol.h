#pragma once
// Names shared by the shell and the scripts it injects into every page. The
// page scripts (src/bridge/js) use the same texts.

#include <string_view>

#include "src/base/environment.h"

namespace tamble::protocol {

// The window shell's own name: the app scheme, the reserved service name and
// the start-failure message use it.
inline constexpr std::string_view kShellName = "tamble";
inline constexpr std::string_view kAppScheme = "tamble";  // tamble://localhost/
inline constexpr std::string_view kIpcScheme = "ipc";     // ipc://localhost/<command>
inline constexpr std::string_view kScriptMessageHandler = "ipc";

// Request headers of the custom-scheme road.
inline constexpr std::string_view kCallbackHeader = "Tamble-Callback";
inline constexpr std::string_view kErrorHeader = "Tamble-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Tamble-Invoke-Key";
inline constexpr std::string_view kChannelIdHeader = "Tamble-Channel-Id";
// Reply header carrying "ok" or "error"; written in lower case.
inline constexpr std::string_view kOutcomeHeader = "tamble-outcome";

// The bridge's own channel-fetch command, served by the channel service.
inline constexpr std::string_view kChannelServiceName = "channel";
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

// Page-side names.
inline constexpr std::string_view kInternalsObject = "__TAMBLE_INTERNALS__";
inline constexpr std::string_view kGlobalApiObject = "__TAMBLE__";
inline constexpr std::string_view kInShellFlag = "isTamble";
inline constexpr std::string_view kRunCallbackFunction = "runCallback";
inline constexpr std::string_view kInvokeFunction = "invoke";
inline constexpr std::string_view kInvokeKeyField = "invokeKey";
inline constexpr std::string_view kSerializeMethod = "toBridge";
inline constexpr std::string_view kDragRegionAttribute = "data-tamble-drag-region";

// Events the shell emits to the page for files dragged over the web view.
inline constexpr std::string_view kDragEnterEvent = "tamble://drag-enter";
inline constexpr std::string_view kDragOverEvent = "tamble://drag-over";
inline constexpr std::string_view kDragDropEvent = "tamble://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "tamble://drag-leave";

}  // namespace tamble::protocol
