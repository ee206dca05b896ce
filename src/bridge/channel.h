#pragma once
// Channels: replies too large to hand to the page in one callback script are
// queued here under a fresh number, and the page fetches them with the
// channel-fetch command.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "src/model/page_request.h"
#include "src/model/service.h"

namespace tamble {

class ChannelStore {
 public:
  // JSON text or bytes, as the command answered.
  using Data = std::variant<std::string, Bytes>;

  // Queues `data` under a number from the process-wide counter and returns
  // the number.
  uint32_t queue(Data data);
  // Removes and returns what is queued under `id`.
  std::optional<Data> take(uint32_t id);

  // The process's store, shared by every web view.
  static ChannelStore& shared();

 private:
  std::mutex mutex_;
  std::map<uint32_t, Data> queued_;
};

// The channel service (name "channel"), serving the fetch command: reads the
// channel-id header, removes the data queued under it and answers with it.
Service make_channel_service(ChannelStore& store = ChannelStore::shared());

}  // namespace tamble
