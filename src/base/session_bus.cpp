#include "src/base/session_bus.h"

#include <glib.h>

#include "src/base/glib_ptr.h"

namespace tamble {

bool session_bus_may_exist() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  GUnique<char> runtime_bus{g_build_filename(g_get_user_runtime_dir(), "bus", nullptr)};
  return g_file_test(runtime_bus.get(), G_FILE_TEST_EXISTS);
}

}  // namespace tamble
