#pragma once
// The launcher's hand-over: before anything of the window system is loaded,
// a launch calls ExecuteCallback on the running instance's object. When no
// instance holds the name, or no bus can be reached, the launch goes on and
// the full program (with its own guard) decides.

#include <string>
#include <string_view>

#include "src/base/glib_ptr.h"
#include "src/single_instance/instance_rules.h"

using GError = struct _GError;
using GDBusConnection = struct _GDBusConnection;
using GVariant = struct _GVariant;

namespace tamble {

enum class QuickHandover {
  kGoOn,        // no bus, no address, or nobody owns the name
  kHandedOver,  // an instance holds the name: this launch ends with status 0
};

// A display is configured when DISPLAY or WAYLAND_DISPLAY is set and not
// empty. Only then does a launch try the hand-over, so that a launch without
// a display still ends with the window system's fatal report.
bool display_configured(const char* display, const char* wayland_display);

// Whether the bus's answer to a call on `bus_name` says that the name has no
// owner (ServiceUnknown or NameHasNoOwner). Any other error means that an
// owner was reached, or that it holds the name but did not answer in time.
bool is_no_owner_error(const GError* error);

// A connection to the bus at `address`, as the guard and the colour-scheme
// watcher make it: authenticated, registered with the bus, never launching
// one. None when it cannot be reached.
GRef<GDBusConnection> connect_to_bus(const std::string& address);

// One ExecuteCallback call with `message` ("as" argv, "s" cwd) on
// `bus_name` at `object_path`, waiting for the reply up to the bus's
// default time-out, so that a hung instance cannot hang a launch for ever.
// Returns the reply (to be released with g_variant_unref), or null with
// `error` set. `no_auto_start` asks the bus not to start an owner.
GVariant* call_execute_callback_sync(GDBusConnection* connection, const std::string& bus_name,
                                     const std::string& object_path, const SecondInstanceMessage& message,
                                     bool no_auto_start, GError** error);

// Connects to `address` (never launching a bus), calls ExecuteCallback with
// `message` on `bus_name` at `object_path` without auto-start, waiting up to
// the bus's default time-out, and closes the connection again whenever the
// launch goes on.
QuickHandover quick_handover(const std::string& address, const std::string& bus_name, const std::string& object_path,
                             const SecondInstanceMessage& message);

// The same for this process: the guard's names for `app_identifier`, the
// session-bus address by the guard's rule, the lossy command line and the
// working directory as text.
QuickHandover quick_handover_for(std::string_view app_identifier, int argc, char** argv);

}  // namespace tamble
