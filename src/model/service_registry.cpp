/*
 * Keeps the shell's services in one ordered list behind a recursive mutex, and runs their hooks
 * over it. Registering removes any entry with the same name and then appends, so a service
 * registered again moves to the end of the list. Set-up runs through initialize_plugin, which
 * marks a service initialized before calling its hook, so a hook runs at most once even when it
 * fails. Each walk holds the lock for its whole length. Because the mutex is recursive, a hook can
 * read the registry again from the same thread.
 */
#include "src/model/service_registry.h"

#include <algorithm>

#include "src/base/fatal.h"
#include "src/model/protocol.h"

namespace tamble {

namespace {
// A function-local static, so initialize_all can bind a reference to it that outlives the call
// when a service has no entry in the map.
const nlohmann::json& empty_configuration() {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  return kEmpty;
}
}  // namespace

bool is_reserved_service_name(std::string_view name) { return name == "core" || name == protocol::kShellName; }

Error service_initialization_error(std::string_view service, std::string_view message) {
  Error error = make_error(std::string(message), "PluginInitialization");
  // Both texts are quoted as JSON strings: service x and message a"b give
  // PluginInitialization("x", "a\"b").
  error.debug_override = "PluginInitialization(" + nlohmann::json(std::string(service)).dump() + ", " +
                         nlohmann::json(std::string(message)).dump() + ")";
  return error;
}

std::string start_failure_message(const Error& error) {
  return std::string(protocol::kShellName) + " baslatilamadi: " + error.debug();
}

Result<void> initialize_plugin(ShellHandle& shell, Service& service, const nlohmann::json& configuration) {
  if (service.initialized) return ok();
  // The flag is set before the hook runs. A failing hook is therefore not run again, and a later
  // call for the same service returns ok at once.
  service.initialized = true;
  if (!service.setup) return ok();
  Result<void> result = service.setup(shell, configuration);
  // Only the hook's message is kept; the error's kind becomes PluginInitialization.
  if (!result.ok()) return service_initialization_error(service.name, result.error().message);
  return ok();
}

void ServiceRegistry::register_plugin(Service service) {
  if (is_reserved_service_name(service.name)) fatal("valid plugin");
  std::lock_guard lock(mutex_);
  // Removing first keeps names unique. The replacement takes the end of the list, not the old
  // entry's place.
  std::erase_if(services_, [&](const Service& s) { return s.name == service.name; });
  services_.push_back(std::move(service));
}

Result<void> ServiceRegistry::register_and_initialize(ShellHandle& shell, Service service,
                                                      const nlohmann::json& configuration) {
  if (is_reserved_service_name(service.name)) fatal("valid plugin");
  // The service is set up on the local copy before it is listed, so a service whose set-up fails
  // never enters the list.
  Result<void> result = initialize_plugin(shell, service, configuration);
  if (!result.ok()) return result;
  // The service arrives already flagged as initialized, so initialize_all skips its hook.
  register_plugin(std::move(service));
  return ok();
}

Result<void> ServiceRegistry::initialize_all(ShellHandle& shell,
                                             const std::map<std::string, nlohmann::json>& configuration) {
  std::lock_guard lock(mutex_);
  for (Service& service : services_) {
    auto it = configuration.find(service.name);
    // A service without an entry in the configuration map gets an empty JSON object.
    const nlohmann::json& config = it == configuration.end() ? empty_configuration() : it->second;
    Result<void> result = initialize_plugin(shell, service, config);
    if (!result.ok()) return result;
  }
  return ok();
}

void ServiceRegistry::dispatch_run_event(ShellHandle& shell, const RunEvent& event) {
  std::lock_guard lock(mutex_);
  for (Service& service : services_)
    if (service.run_event) service.run_event(shell, event);
}

void ServiceRegistry::run_window_ready(ShellHandle& shell, const WindowPtr& window) {
  std::lock_guard lock(mutex_);
  for (Service& service : services_)
    if (service.window_ready) service.window_ready(shell, window);
}

bool ServiceRegistry::with_service(std::string_view name, const std::function<void(Service&)>& fn) {
  std::lock_guard lock(mutex_);
  for (Service& service : services_) {
    if (service.name == name) {
      // fn runs under the lock and inside the walk. Adding or removing services from fn would
      // change the vector while it is being iterated.
      fn(service);
      return true;
    }
  }
  return false;
}

std::vector<Service::PageScript> ServiceRegistry::page_scripts() const {
  std::lock_guard lock(mutex_);
  std::vector<Service::PageScript> scripts;
  for (const Service& service : services_)
    scripts.insert(scripts.end(), service.page_scripts.begin(), service.page_scripts.end());
  return scripts;
}

bool ServiceRegistry::listens_to_raw_input() const {
  std::lock_guard lock(mutex_);
  return std::any_of(services_.begin(), services_.end(), [](const Service& s) { return s.listens_to_raw_input; });
}

std::vector<std::string> ServiceRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Service& s : services_) names.push_back(s.name);
  return names;
}

std::vector<bool> ServiceRegistry::initialized_flags() const {
  std::lock_guard lock(mutex_);
  std::vector<bool> flags;
  for (const Service& s : services_) flags.push_back(s.initialized);
  return flags;
}

}  // namespace tamble
