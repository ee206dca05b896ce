#pragma once
// The dispatcher of page requests: both bridge roads end here. It decides
// where a request comes from, checks its invoke key and its access, splits
// the command and hands it to the service that serves it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/access_control.h"
#include "src/base/url.h"
#include "src/model/page_request.h"
#include "src/model/service.h"
#include "src/model/service_registry.h"

namespace tamble {

// The custom-scheme handlers that the application or its services
// registered, by scheme. A page whose scheme is a key here is local. The
// shell registers none: its app scheme and "ipc" are set up per web view.
class CustomSchemeRegistry {
 public:
  using Handler = std::function<void()>;
  void add(std::string scheme, Handler handler = {});
  bool contains(std::string_view scheme) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The lines that requests with a wrong key leave on standard error. Any
// frame can send such requests as fast as it likes, so a line goes out at
// most once a second: the first wrong key after a quiet second gives one,
// later ones are counted, and the count goes with the next line. No line
// names a key.
class KeyMismatchLog {
 public:
  using Clock = std::chrono::steady_clock;
  // The line to write for a wrong key seen at `now`, or none.
  std::optional<std::string> on_mismatch(Clock::time_point now);
  // A wrong key seen now: writes its line to standard error, if it has one.
  void report();

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_line_;
  uint64_t unreported_ = 0;
};

// What the dispatcher reads of the shell. The shell fills one and keeps it
// for its whole life; tests build one over fakes. Every pointer but
// `front_end_location` and `app_command_handler` must be set.
struct DispatchContext {
  ShellHandle* shell = nullptr;
  std::string invoke_key;
  std::optional<Url> front_end_location;
  std::string app_scheme;
  CustomSchemeRegistry* custom_schemes = nullptr;
  KeyMismatchLog* key_mismatches = nullptr;
  const AccessControlTables* tables = nullptr;
  std::mutex* tables_mutex = nullptr;
  // The services in registration order; looked up under the registry's lock.
  ServiceRegistry* services = nullptr;
  // The application's own command handler; it returns whether it serves the
  // command. Unset: it serves none.
  std::function<bool(ShellHandle&, Invocation&)> app_command_handler;
};

// The origin of a request with this URL: local for the app scheme on
// localhost, for the front-end location's scheme, host and port, and for a
// scheme of the custom-scheme registry; remote otherwise.
CommandOrigin decide_origin(const DispatchContext& ctx, Url request_url);

// Compares the keys without an early exit on the first differing byte.
bool invoke_keys_match(std::string_view expected, std::string_view received);

// A command text cut into its service and command names.
struct SplitCommand {
  bool is_service = false;
  std::string_view service;  // is_service only
  std::string_view command;  // is_service only; empty without "|"
};
SplitCommand split_command(std::string_view full_command);

// Called on the main thread by both roads. Answers through `responder` once,
// or never when the key is wrong.
void dispatch_bridge_request(const DispatchContext& ctx, const WebviewPtr& webview, PageRequest request,
                             Responder responder);

}  // namespace tamble
