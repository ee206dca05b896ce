/*
 * Holds replies for a later fetch. queue stores data under a number from a process-wide atomic
 * counter. The channel service's route hands the data back through take, which removes it. A mutex
 * guards the map, so workers can queue while the main thread fetches.
 */
#include "src/bridge/channel.h"

#include <atomic>

#include "src/bridge/dispatcher.h"
#include "src/bridge/page_headers.h"
#include "src/model/protocol.h"

namespace tamble {

namespace {
std::atomic<uint32_t> g_next_channel_id{0};
}  // namespace

uint32_t ChannelStore::queue(Data data) {
  // The number is drawn before the lock is taken; the shared counter alone keeps numbers distinct.
  uint32_t id = g_next_channel_id.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  queued_.insert_or_assign(id, std::move(data));
  return id;
}

std::optional<ChannelStore::Data> ChannelStore::take(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = queued_.find(id);
  if (it == queued_.end()) return std::nullopt;
  Data data = std::move(it->second);
  queued_.erase(it);
  return data;
}

ChannelStore& ChannelStore::shared() {
  // Never destroyed: workers may still queue replies while the process ends.
  static auto* store = new ChannelStore();
  return *store;
}

Service make_channel_service(ChannelStore& store) {
  Service service;
  service.name = std::string(protocol::kChannelServiceName);
  service.route = [&store](ShellHandle&, Invocation& invocation) {
    // Serves only the fetch command. Returning false lets the dispatcher reject any other command
    // as not found.
    if (invocation.command != split_command(protocol::kChannelFetchCommand).command) return false;
    auto header = invocation.headers.get(protocol::kChannelIdHeader);
    std::optional<uint32_t> id;
    if (header && is_header_text(*header)) id = parse_decimal_u32(*header);
    if (!id) {
      invocation.reject("missing channel id header");
      return true;
    }
    // Data is removed on the first fetch, so a second fetch of the same number is answered "data
    // not found".
    auto data = store.take(*id);
    if (!data) {
      invocation.reject("data not found");
      return true;
    }
    if (auto* json = std::get_if<std::string>(&*data))
      invocation.resolve_json(std::move(*json));
    else
      invocation.resolve_bytes(std::move(std::get<Bytes>(*data)));
    return true;
  };
  return service;
}

}  // namespace tamble
