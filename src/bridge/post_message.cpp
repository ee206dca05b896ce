/*
 * Reads what a page posts to the "ipc" handler and answers it with scripts run in that page.
 * handle_ipc_post_message checks the key in the text's opening, then reads the whole text, bounds
 * its size, parses it into a PostedMessage, places it by the page address and passes it to
 * dispatch_bridge_request with a responder. The responder turns each Outcome into a call of the
 * page's run-callback function, with the result inline or, for long structured JSON and for bytes,
 * through a fetch from a ChannelStore. A text that fails a check is dropped, or refused on the
 * page console.
 */
#include "src/bridge/post_message.h"

#include "src/bridge/page_json.h"
#include "src/model/protocol.h"

namespace tamble {

namespace {

// Compact output; invalid UTF-8 is replaced instead of throwing, so dumping page-derived values
// cannot fail.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error message_error(std::string text) { return make_error(std::move(text), "Ipc"); }

Result<std::string> string_field(const nlohmann::json& value, std::string_view name) {
  if (!value.is_string()) return message_error("field " + std::string(name) + " must be a string");
  return value.get<std::string>();
}

Result<uint32_t> id_field(const nlohmann::json& value, std::string_view name) {
  // The parser keeps a non-negative integer as unsigned, so a negative number or one with a
  // fraction fails is_number_unsigned; 4294967295 passes, 4294967296 is above UINT32_MAX and is
  // refused.
  bool in_range = value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX;
  if (!in_range) return message_error("field " + std::string(name) + " must be an unsigned 32-bit number");
  return static_cast<uint32_t>(value.get<uint64_t>());
}

Result<void> read_options(const nlohmann::json& options, PostedMessage& message) {
  // Null options leave the defaults: no headers, not blocked. Members other than the two read here
  // are ignored.
  if (options.is_null()) return ok();
  if (!options.is_object()) return message_error("field options must be an object or null");
  if (auto it = options.find("headers"); it != options.end()) {
    if (!it->is_object()) return message_error("field headers of options must be an object of strings");
    for (const auto& [name, value] : it->items()) {
      // One non-string value refuses the whole message; headers appended before it go away with
      // the discarded message.
      if (!value.is_string()) return message_error("field headers of options must be an object of strings");
      message.headers.append(name, value.get<std::string>());
    }
  }
  if (auto it = options.find("customProtocolIpcBlocked"); it != options.end()) {
    if (!it->is_boolean()) return message_error("field customProtocolIpcBlocked of options must be a boolean");
    message.custom_protocol_ipc_blocked = it->get<bool>();
  }
  return ok();
}

// The payload is moved out of the parsed message, never copied: it is the
// page's, of any size.
Result<PostedMessage> read_fields(const nlohmann::json& cmd, const nlohmann::json& callback,
                                  const nlohmann::json& error, nlohmann::json& payload, const nlohmann::json& options,
                                  const nlohmann::json& key) {
  // Fields are checked in the order cmd, callback, error, options, key, and the first failure is
  // returned. The payload is not checked and may be any JSON value.
  PostedMessage message;
  auto command = string_field(cmd, "cmd");
  if (!command) return command.error();
  message.command = std::move(*command);
  auto callback_id = id_field(callback, "callback");
  if (!callback_id) return callback_id.error();
  message.callback = *callback_id;
  auto error_id = id_field(error, "error");
  if (!error_id) return error_id.error();
  message.error = *error_id;
  if (auto read = read_options(options, message); !read) return read.error();
  auto key_text = string_field(key, protocol::kInvokeKeyField);
  if (!key_text) return key_text.error();
  message.key = std::move(*key_text);
  // Moved only after every other field has passed.
  message.payload = std::move(payload);
  return message;
}

// Gives window.<internals>.<run-callback>(id, data). `data` is pasted as is, so it must already be
// a script expression: JSON text, an array literal, or a variable name.
std::string run_callback(uint32_t id, std::string_view data) {
  std::string script = "window.";
  script += protocol::kInternalsObject;
  script += '.';
  script += protocol::kRunCallbackFunction;
  script += '(';
  script += std::to_string(id);
  script += ", ";
  script += data;
  script += ')';
  return script;
}

// Each element as a decimal number: elements 1 and 255 give [1,255], and no bytes give [].
std::string byte_array(const Bytes& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

// The page asks for the queued data with the channel-fetch command, the channel id in a header,
// then passes the fetched value to the callback. A failed fetch is only logged on the page
// console, so neither callback is called.
std::string fetch_from_channel(uint32_t callback, uint32_t channel_id) {
  nlohmann::json options = {{"headers", {{std::string(protocol::kChannelIdHeader), std::to_string(channel_id)}}}};
  std::string internals = "window." + std::string(protocol::kInternalsObject);
  std::string script = internals + "." + std::string(protocol::kInvokeFunction) + "(";
  script += dump(nlohmann::json(std::string(protocol::kChannelFetchCommand)));
  script += ", null, ";
  script += dump(options);
  script += ").then((data) => ";
  script += run_callback(callback, "data");
  script += ").catch((e) => console.error(e))";
  return script;
}

}  // namespace

Result<PostedMessage> parse_post_message(std::string_view text) {
  // The message's own object or array is one level: its payload gets the
  // same bound as a body on the custom-scheme road.
  auto json = parse_json_text(text, kMaxJsonDepth + 1);
  if (!json) return json.error();
  nlohmann::json& value = *json;
  // Absent options are read as this null, which read_options takes as the defaults.
  static const nlohmann::json kNull;
  if (value.is_array()) {
    if (value.size() != 6) return message_error("a message array must hold six values");
    // Positional form: cmd, callback, error, payload, options, key. The payload is the array's
    // fourth element and is moved out of the parsed value.
    return read_fields(value[0], value[1], value[2], value[3], value[4], value[5]);
  }
  if (!value.is_object()) return message_error("a message must be an object or an array");
  auto field = [&](std::string_view name) -> nlohmann::json* {
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
  };
  // Every field but options must be present; options may be left out.
  for (std::string_view name : {std::string_view("cmd"), std::string_view("callback"), std::string_view("error"),
                                std::string_view("payload"), protocol::kInvokeKeyField}) {
    if (!field(name)) return message_error("missing field " + std::string(name));
  }
  const nlohmann::json* options = field("options");
  // Every dereference here is of a field found in the loop above, or of options checked for null.
  return read_fields(*field("cmd"), *field("callback"), *field("error"), *field("payload"), options ? *options : kNull,
                     *field(protocol::kInvokeKeyField));
}

bool message_holds_key(std::string_view key, std::string_view text) {
  // The text around the key is the bridge's own and tells nothing; the
  // key's bytes are compared without an early exit.
  std::string_view rest = text;
  auto take = [&rest](std::string_view part) {
    if (!rest.starts_with(part)) return false;
    rest.remove_prefix(part.size());
    return true;
  };
  // For key abc the text must open with {"<key field>":"abc" followed by a quote. The size check
  // makes sure a byte follows the key, so the quote check cannot read past the end; a longer key
  // in the text, such as abcd, fails at that quote.
  if (!take("{\"") || !take(protocol::kInvokeKeyField) || !take("\":\"") || rest.size() <= key.size()) return false;
  return invoke_keys_match(key, rest.substr(0, key.size())) && rest[key.size()] == '"';
}

std::string callback_script(std::string_view command, const Outcome& outcome, uint32_t callback, uint32_t error,
                            bool custom_protocol_ipc_blocked, ChannelStore& store) {
  // The answer to the channel-fetch command is never sent through a channel, since fetching it
  // would call the fetch command again.
  bool channel = command != protocol::kChannelFetchCommand && !custom_protocol_ipc_blocked;
  switch (outcome.kind) {
    case Outcome::Kind::kError:
      return run_callback(error, dump(outcome.error));
    case Outcome::Kind::kJson: {
      const std::string& text = outcome.json;
      // Only text opening with { or [ can go through a channel; scalar JSON such as 42 or "x", and
      // empty text, always go inline. With a channel, 8191 bytes still go inline and 8192 are
      // queued.
      bool structured = !text.empty() && (text.front() == '{' || text.front() == '[');
      if (!structured || !channel) return run_callback(callback, text);
      if (text.size() <= kChannelJsonInlineLimit) return run_callback(callback, text);
      return fetch_from_channel(callback, store.queue(text));
    }
    case Outcome::Kind::kBytes:
      // Without a channel, bytes arrive as a plain array. With one, fewer than 1024 arrive as an
      // ArrayBuffer, and 1024 or more are queued.
      if (!channel) return run_callback(callback, byte_array(outcome.bytes));
      if (outcome.bytes.size() < kChannelBytesInlineLimit)
        return run_callback(callback, "new Uint8Array(" + byte_array(outcome.bytes) + ").buffer");
      return fetch_from_channel(callback, store.queue(outcome.bytes));
  }
  // Reached only for a kind not handled above; the script is then empty.
  return {};
}

void reply_by_callback_script(WebviewHandle& webview, std::string_view command, const Outcome& outcome,
                              uint32_t callback, uint32_t error, bool custom_protocol_ipc_blocked,
                              ChannelStore& store) {
  webview.evaluate_script(callback_script(command, outcome, callback, error, custom_protocol_ipc_blocked, store));
}

void handle_ipc_post_message(const DispatchContext& ctx, std::string_view webview_label, std::string_view message_text,
                             std::optional<std::string> page_address) {
  // The head holds at most the first kPostedTextHead characters. `read` copies the whole view; it
  // is called only inside the nested call, while message_text is still alive.
  PostedText text{std::string(message_text.substr(0, kPostedTextHead)),
                  [message_text] { return std::string(message_text); }};
  handle_ipc_post_message(ctx, webview_label, text, std::move(page_address));
}

void handle_ipc_post_message(const DispatchContext& ctx, std::string_view webview_label, const PostedText& text,
                             std::optional<std::string> page_address) {
  WebviewPtr webview = ctx.shell->webview_by_label(webview_label);
  // A label with no web view: the text is dropped unanswered.
  if (!webview) return;

  // The key is looked for in the opening only, so a text without it never costs the full read.
  // Such a text is counted and gets no answer.
  if (!message_holds_key(ctx.invoke_key, text.head)) {
    ctx.key_mismatches->report();
    return;
  }
  // Without `read`, the head is taken to be the whole text.
  const std::string message_text = text.read ? text.read() : text.head;
  if (message_text.size() > kMaxRequestBytes) {
    webview->evaluate_script("console.error(\"message larger than " + std::string(kMaxRequestText) + "\")");
    return;
  }
  auto message = parse_post_message(message_text);
  if (!message) {
    webview->evaluate_script("console.error(" + dump(nlohmann::json(message.error().message)) + ")");
    return;
  }

  bool blocked = message->custom_protocol_ipc_blocked;
  // The responder holds the web view pointer and the page's blocked flag, and replies through the
  // shared ChannelStore.
  Responder responder = [webview, blocked](std::string_view command, const Outcome& outcome, uint32_t callback,
                                           uint32_t error) {
    reply_by_callback_script(*webview, command, outcome, callback, error, blocked);
  };

  std::optional<Url> url;
  if (page_address) {
    auto parsed = Url::parse(*page_address);
    if (parsed) url = std::move(*parsed);
  }
  if (!url) {
    // Without an address the request cannot be placed as local or remote.
    // It is never taken for local: a page with a good key is refused, so its
    // promise still settles.
    if (!invoke_keys_match(ctx.invoke_key, message->key)) {
      ctx.key_mismatches->report();
      return;
    }
    // Refused through the error callback with the same text an ACL refusal gives.
    responder(message->command, Outcome::failure_text("Command " + message->command + " not allowed by ACL"),
              message->callback, message->error);
    return;
  }

  // The page address goes along with the request; the key is kept in it too.
  PageRequest request;
  request.command = std::move(message->command);
  request.callback = message->callback;
  request.error = message->error;
  request.body = std::move(message->payload);
  request.headers = std::move(message->headers);
  request.url = std::move(*url);
  request.key = std::move(message->key);
  dispatch_bridge_request(ctx, webview, std::move(request), std::move(responder));
}

}  // namespace tamble
