/*
 * Builds the Runtime-kind error with "runtime error: " before the text.
 */
#include "src/model/window_handle.h"

namespace tamble {

Error runtime_error(std::string_view what) { return make_error("runtime error: " + std::string(what), "Runtime"); }

}  // namespace tamble
