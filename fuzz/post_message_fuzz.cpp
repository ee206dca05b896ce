// The script-message road: the key's check on a posted text, the text read
// into a message, and the callback script that answers it (an error reply
// carries the payload back, which exercises the JSON writer on whatever text
// the parser let through).

#include "fuzz/fuzz_input.h"
#include "src/bridge/post_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = tamble::fuzz::as_text(data, size);
  // The key of the seed corpus's messages, so that both outcomes are seen.
  (void)tamble::message_holds_key("0123456789abcdefghij", text);
  auto message = tamble::parse_post_message(text);
  if (!message) return 0;
  tamble::ChannelStore store;
  (void)tamble::callback_script(message->command, tamble::Outcome::failure(message->payload), message->callback,
                                message->error, message->custom_protocol_ipc_blocked, store);
  return 0;
}
