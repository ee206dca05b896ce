#include "manifest/access_control.h"

namespace tamble {

Result<AccessControlTables> build_access_control_tables(const Url&) {
  return AccessControlTables{};
}

}  // namespace tamble
