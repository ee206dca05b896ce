/*
 * Reads the two variables and the effective uid, derives the guard's address from them, and strips
 * autolaunch entries from an address list, all with plain string work.
 */
#include "src/base/session_bus.h"

#include <unistd.h>

#include <cstdlib>

#include "src/base/text.h"

namespace tamble {

BusEnvironment read_bus_environment() {
  BusEnvironment env;
  if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env.session_bus_address = value;
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) env.runtime_dir = value;
  env.effective_uid = static_cast<unsigned>(::geteuid());
  return env;
}

std::string session_bus_address(const BusEnvironment& env) {
  if (env.session_bus_address && is_valid_utf8(*env.session_bus_address)) return *env.session_bus_address;
  std::string runtime_dir;
  if (env.runtime_dir && is_valid_utf8(*env.runtime_dir))
    runtime_dir = *env.runtime_dir;
  else
    runtime_dir = "/run/user/" + std::to_string(env.effective_uid);
  return "unix:path=" + runtime_dir + "/bus";
}

std::string without_autolaunch_entries(std::string_view address) {
  std::string kept;
  for (std::string_view rest = address; !rest.empty();) {
    const size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    // With no ';' left, the entry is the whole rest and rest empties; e.g.
    // "autolaunch:;unix:path=/a;;" yields "unix:path=/a", and "autolaunch:" alone yields an empty
    // string.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (entry.empty() || entry.starts_with("autolaunch:")) continue;
    if (!kept.empty()) kept += ';';
    kept += entry;
  }
  return kept;
}

}  // namespace tamble
