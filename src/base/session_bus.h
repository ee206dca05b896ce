#pragma once
// The session bus's address rules, the program's one reading of them. The
// single-instance guard and the launcher's hand-over take the address from
// the environment by a fixed rule of their own; the colour-scheme portal and
// the toolkit's shared connection take GIO's, which launches a bus when it
// finds none, so they first ask whether one may be there.
//
// The address rules are plain C++ and live in the text library, which the
// launcher links; session_bus_may_exist asks GLib and lives in tamble_base.

#include <optional>
#include <string>
#include <string_view>

namespace tamble {

// The environment the guard's address is taken from, as raw bytes.
struct BusEnvironment {
  std::optional<std::string> session_bus_address;  // DBUS_SESSION_BUS_ADDRESS
  std::optional<std::string> runtime_dir;          // XDG_RUNTIME_DIR
  unsigned effective_uid = 0;
};
BusEnvironment read_bus_environment();

// The guard's address: DBUS_SESSION_BUS_ADDRESS when set and valid UTF-8;
// otherwise "unix:path=R/bus" with R the runtime directory when set and
// valid UTF-8, else "/run/user/<euid>". The result is not checked for
// address syntax.
std::string session_bus_address(const BusEnvironment& env);

// GIO autolaunches a bus (through dbus-launch, while it looks the address
// up) when neither DBUS_SESSION_BUS_ADDRESS nor the runtime directory's
// "bus" exists; such a bus would outlive the program. True when one of the
// two is there (the variable set and not empty, the runtime directory as
// GLib finds it), so that looking the session bus up starts nothing.
bool session_bus_may_exist();

// `address` (entries separated by ';') without its empty entries and its
// "autolaunch:" ones, the others in their order: what may be dialled
// without a bus being launched. Empty when nothing is left.
std::string without_autolaunch_entries(std::string_view address);

}  // namespace tamble
