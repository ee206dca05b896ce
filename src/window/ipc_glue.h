#pragma once
// Where WebKit meets the page bridge: the requests of the bridge's scheme,
// read for the shell and finished with the bridge's replies.

#include "src/window/native_window.h"

namespace tamble {

// Reads `request` and hands it to the shell, which answers it through
// finish_scheme_request.
void serve_ipc_scheme_request(GtkWindowSystem& system, WebKitURISchemeRequest* request);

}  // namespace tamble
