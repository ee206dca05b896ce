#pragma once
// The single-instance guard: the first instance on the session bus owns
// "<identifier>.SingleInstance" and serves ExecuteCallback on its object; a
// later launch finds the name taken, hands its command line and working
// directory over, and ends with status 0 before any window exists.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/result.h"
#include "src/model/service.h"
#include "src/single_instance/instance_rules.h"
#include "src/single_instance/second_instance.h"

using GDBusConnection = struct _GDBusConnection;

namespace tamble {

// The owner's connection. It stays open, and its thread goes on serving the
// object, as long as it lives.
class SingleInstanceConnection {
 public:
  struct Impl;
  explicit SingleInstanceConnection(std::unique_ptr<Impl> impl);
  ~SingleInstanceConnection();
  GDBusConnection* connection() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// What the guard's set-up makes and its exit hook uses.
struct SingleInstanceGuard {
  // The well-known name, whichever way the process went on.
  std::string bus_name;
  // The owner's connection, present only when the guard acquired the name.
  std::unique_ptr<SingleInstanceConnection> owner;
};

// The service "single-instance": sets the guard up during the build, keeps
// it, and releases the name on the exit event.
Service make_single_instance_service(SecondInstanceHandler handler);

// The set-up, on the main thread. Returns the guard whenever the process
// goes on (as the owner of the name or without the guard); in a second
// instance it hands over and ends the process with status 0. The shell
// must outlive the guard: the owner's thread calls the handler with it.
Result<SingleInstanceGuard> setup_single_instance(ShellHandle& shell, SecondInstanceHandler handler);

// The exit hook: on RunEvent::Kind::kExit only, releases the name.
void release_on_exit(const SingleInstanceGuard& guard, const RunEvent& event);

// Asks the bus daemon to release the name, waiting for the reply (the bus's
// default time-out), whose content is ignored. Does nothing without a
// connection.
void release_bus_name(const SingleInstanceGuard& guard);

// The second instance's one call of ExecuteCallback, waiting for the reply
// up to the bus's default time-out (25 s), so that a hung first instance
// cannot hang later launches for ever.
Result<void> call_execute_callback(GDBusConnection* connection, const std::string& bus_name,
                                   const std::string& object_path, const SecondInstanceMessage& message);

}  // namespace tamble
