#pragma once
// Whether a session bus can be found without one being started.

namespace tamble {

// GIO autolaunches a bus (through dbus-launch, while it looks the address
// up) when neither DBUS_SESSION_BUS_ADDRESS nor the runtime directory's
// "bus" exists; such a bus would outlive the program. True when one of the
// two is there, so that looking the session bus up starts nothing.
bool session_bus_may_exist();

}  // namespace tamble
