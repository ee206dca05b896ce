#pragma once
// The shell's ordered list of services and the hooks run over it.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/result.h"
#include "src/model/service.h"

namespace tamble {

// Service names that the shell keeps for itself.
bool is_reserved_service_name(std::string_view name);

// The error a failed set-up turns into: it names the service and carries the
// failure's text.
Error service_initialization_error(std::string_view service, std::string_view message);

// The report of a build that returned an error: the shell's name, a blank,
// "baslatilamadi" (could not be started), ": " and the error's debug
// rendering.
std::string start_failure_message(const Error& error);

class ServiceRegistry {
 public:
  // Removes a service of the same name, then appends `service`. A reserved
  // name is fatal ("valid plugin").
  void register_plugin(Service service);

  // Sets `service` up at once and appends it only if that succeeds (the
  // shell's built-in services are registered this way).
  Result<void> register_and_initialize(ShellHandle& shell, Service service, const nlohmann::json& configuration);

  // Runs every set-up hook that has not run yet, in list order, under the
  // list's lock. The first failure stops the walk: the services after it stay
  // unset.
  Result<void> initialize_all(ShellHandle& shell, const std::map<std::string, nlohmann::json>& configuration);

  // Hands `event` to every service's run-event hook in list order, under the
  // list's lock. A hook must not register a service.
  void dispatch_run_event(ShellHandle& shell, const RunEvent& event);

  // Every window-ready hook, in list order.
  void run_window_ready(ShellHandle& shell, const WindowPtr& window);

  // Calls `fn` with the first service named `name`, under the list's lock.
  // Returns false when there is none.
  bool with_service(std::string_view name, const std::function<void(Service&)>& fn);

  // The page scripts of every service, in list order.
  std::vector<Service::PageScript> page_scripts() const;

  // Whether any service listens to raw device events.
  bool listens_to_raw_input() const;

  std::vector<std::string> names() const;
  std::vector<bool> initialized_flags() const;

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<Service> services_;
};

// Runs the set-up hook of `service` if it has not run yet.
Result<void> initialize_plugin(ShellHandle& shell, Service& service, const nlohmann::json& configuration);

}  // namespace tamble
