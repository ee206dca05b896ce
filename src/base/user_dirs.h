#pragma once
// The user's home, configuration and data directories, as the XDG base
// directory rules find them. The one place the program reads HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME.

#include <optional>
#include <string>

namespace tamble {

// The environment the directory rules read; tests fill it by hand.
struct DirectoryEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  // The password database's home of the real user; read only when HOME is
  // unset or empty, the one case in which it counts.
  std::optional<std::string> password_database_home;
  std::optional<std::string> xdg_config_home;

  static DirectoryEnvironment from_process();
};

// HOME when set and not empty, as it stands (a relative one too); otherwise
// the password database's entry. None when neither gives one.
std::optional<std::string> home_directory(const DirectoryEnvironment& env);

// XDG_CONFIG_HOME when set, not empty and absolute; otherwise the home
// directory joined with ".config". None without a home directory.
std::optional<std::string> config_home(const DirectoryEnvironment& env);

// XDG_DATA_HOME when set, not empty and absolute; otherwise the home
// directory joined with ".local/share". None without a home directory.
std::optional<std::string> data_home(const DirectoryEnvironment& env);

}  // namespace tamble
