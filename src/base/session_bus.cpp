/*
 * True when the address variable is set and not empty, or when a "bus" entry exists in GLib's user
 * runtime directory.
 */
#include "src/base/session_bus.h"

#include <glib.h>

#include "src/base/glib_ptr.h"

namespace tamble {

bool session_bus_may_exist() {
  const BusEnvironment env = read_bus_environment();
  if (env.session_bus_address && !env.session_bus_address->empty()) return true;
  GUnique<char> runtime_bus{g_build_filename(g_get_user_runtime_dir(), "bus", nullptr)};
  return g_file_test(runtime_bus.get(), G_FILE_TEST_EXISTS);
}

}  // namespace tamble
