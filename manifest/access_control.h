#pragma once
// Placeholder: the access-control tables land with their own change.

#include "src/base/result.h"
#include "src/base/url.h"

namespace tamble {

struct AccessEntry {};
struct AccessControlTables {};

Result<AccessControlTables> build_access_control_tables(const Url& front_end_location);

}  // namespace tamble
