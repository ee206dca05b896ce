#pragma once
// The script-message road: a JSON text that the page posts to the handler
// "ipc", answered by scripts that the shell runs in the page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/base/result.h"
#include "src/bridge/channel.h"
#include "src/bridge/dispatcher.h"
#include "src/model/page_request.h"

namespace tamble {

// JSON text of at most this many bytes goes to the page in its callback
// script; longer text is queued on a channel.
inline constexpr std::size_t kChannelJsonInlineLimit = 8191;
// Bytes fewer than this go in the callback script; more are queued.
inline constexpr std::size_t kChannelBytesInlineLimit = 1024;

struct PostedMessage {
  std::string command;
  uint32_t callback = 0;
  uint32_t error = 0;
  nlohmann::json payload;
  Headers headers;
  bool custom_protocol_ipc_blocked = false;
  std::string key;
};

// Reads a posted text: an object with cmd, callback, error, payload, options
// and the key field, or an array of those six values in that order.
Result<PostedMessage> parse_post_message(std::string_view text);

// A posted text as the glue hands it over: its opening, at least
// kPostedTextHead characters of it where it has them, and a way to read the
// whole, which is asked for only once the opening holds the key. Turning a
// page's text of many MiB into UTF-8 takes the web engine long: a text
// without the key is spared that.
inline constexpr std::size_t kPostedTextHead = 64;
struct PostedText {
  std::string head;
  std::function<std::string()> read;
};

// Whether a posted text carries `key` where the bridge script puts it: the
// text opens with the key member, as JSON.stringify writes it,
// {"invokeKey":"KEY", and the rest is not looked at. Any frame can post
// on the channel; this decides about a text of any size without reading it.
bool message_holds_key(std::string_view key, std::string_view text);

// The script that hands `outcome` to the page's run-callback function,
// directly or through a channel. Channel delivery is used unless the
// command is the channel-fetch command or the page said its custom scheme
// is blocked; queued data goes into `store`.
std::string callback_script(std::string_view command, const Outcome& outcome, uint32_t callback, uint32_t error,
                            bool custom_protocol_ipc_blocked, ChannelStore& store);

// The responder of this road: runs callback_script's script in the page.
void reply_by_callback_script(WebviewHandle& webview, std::string_view command, const Outcome& outcome,
                              uint32_t callback, uint32_t error, bool custom_protocol_ipc_blocked,
                              ChannelStore& store = ChannelStore::shared());

// The handler of the script-message channel, called on the main thread for
// every text the page posts. `page_address` is the web view's current
// address. A text without the key is dropped before it is parsed; one
// larger than kMaxRequestBytes is refused on the page console.
void handle_ipc_post_message(const DispatchContext& ctx, std::string_view webview_label, const PostedText& text,
                             std::optional<std::string> page_address);
// The same for a text at hand (tests, fuzzers).
void handle_ipc_post_message(const DispatchContext& ctx, std::string_view webview_label, std::string_view message_text,
                             std::optional<std::string> page_address);

}  // namespace tamble
