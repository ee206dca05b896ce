#pragma once
// The environment variables of the program's own that change how it runs.

namespace tamble::env {
// Set to exactly "true" to let WebKitWebDriver drive the web view.
inline constexpr const char* kAutomation = "TAMBLE_WEBVIEW_AUTOMATION";
// Number of worker threads of the asynchronous run time.
inline constexpr const char* kWorkerThreads = "TAMBLE_WORKER_THREADS";
// Set to "1" to print a stack trace with a fatal report.
inline constexpr const char* kBacktrace = "TAMBLE_BACKTRACE";
}  // namespace tamble::env
