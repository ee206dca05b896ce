#pragma once
// The fixed rules of the single-instance guard that need no bus: the names
// derived from the application identifier, the text a second launch hands
// over, and the introspection document of the guard's object. The guard's
// session-bus address is in src/base/session_bus.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/session_bus.h"
#include "src/base/text.h"

namespace tamble {

inline constexpr std::string_view kGuardInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kGuardMethod = "ExecuteCallback";
inline constexpr std::string_view kGuardNameSuffix = ".SingleInstance";

// RequestName's do-not-queue flag, the only one the guard sets: it neither
// lets another process take the name over nor takes it from an owner.
inline constexpr unsigned kRequestNameDoNotQueue = 4;
inline constexpr unsigned kRequestNamePrimaryOwner = 1;
inline constexpr unsigned kRequestNameExists = 3;

// The time-out of every call the guard makes: the bus's default (25 s in
// GDBus), so that a hung peer cannot hang a launch or an exit for ever.
inline constexpr int kBusDefaultTimeout = -1;

// What a second launch hands to the running instance: the body ("ass") of
// one ExecuteCallback call.
struct SecondInstanceMessage {
  std::vector<std::string> argv;
  std::string cwd;
};

// "<identifier>.SingleInstance".
std::string single_instance_bus_name(std::string_view app_identifier);

// The object path of a well-known name: '.' becomes '/', then '-' becomes
// '_', and a leading '/' is added if missing. Nothing else changes.
std::string object_path_for_bus_name(std::string_view bus_name);

// Every argument converted with utf8_lossy, in order.
std::vector<std::string> lossy_arguments(const std::vector<std::string>& raw);

// The working directory as text: `raw` when present and valid UTF-8,
// otherwise the empty string.
std::string directory_text(const std::optional<std::string>& raw);
// The process's working directory by getcwd (which fails for a directory
// that has been removed), or nullopt.
std::optional<std::string> current_directory_bytes();

// The guard's interface element, each line indented by `indent` spaces plus
// its depth, every line ending with a newline.
std::string guard_interface_element(int indent);

// The whole introspection document of the guard's object: the standard
// interfaces that stay served on it (Peer, Introspectable, Properties) and
// the guard's interface.
std::string guard_introspection_document();

}  // namespace tamble
