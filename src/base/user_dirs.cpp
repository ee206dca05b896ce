/*
 * Finds the home, configuration and data directories from a DirectoryEnvironment snapshot.
 * from_process reads the three variables once, and reads the password database only when HOME is
 * missing or empty. The lookup functions then work on that snapshot alone, so tests can drive them
 * without touching the process. Configuration and data fall back to paths under the home
 * directory.
 */
#include "src/base/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tamble {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_password_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when the system sets no bound, and 512 bytes is then the first try; each
  // ERANGE from getpwuid_r doubles the buffer until the entry fits.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 512);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

// Only a non-empty absolute value counts: "relative/dir" falls through to the home directory.
bool usable_base(const std::optional<std::string>& value) { return value && !value->empty() && (*value)[0] == '/'; }

std::optional<std::string> under_home(const DirectoryEnvironment& env, std::string_view relative) {
  auto home = home_directory(env);
  if (!home) return std::nullopt;
  // Joins with exactly one slash: HOME "/home/u" gives "/home/u/.config", and HOME "/" gives
  // "/.config".
  if (home->empty() || home->back() != '/') *home += '/';
  *home += relative;
  return home;
}

}  // namespace

DirectoryEnvironment DirectoryEnvironment::from_process() {
  DirectoryEnvironment env;
  env.xdg_data_home = variable("XDG_DATA_HOME");
  env.xdg_config_home = variable("XDG_CONFIG_HOME");
  env.home = variable("HOME");
  if (!env.home || env.home->empty()) env.password_database_home = read_password_database_home();
  return env;
}

std::optional<std::string> home_directory(const DirectoryEnvironment& env) {
  if (env.home && !env.home->empty()) return env.home;
  return env.password_database_home;
}

std::optional<std::string> config_home(const DirectoryEnvironment& env) {
  if (usable_base(env.xdg_config_home)) return env.xdg_config_home;
  return under_home(env, ".config");
}

std::optional<std::string> data_home(const DirectoryEnvironment& env) {
  if (usable_base(env.xdg_data_home)) return env.xdg_data_home;
  return under_home(env, ".local/share");
}

}  // namespace tamble
