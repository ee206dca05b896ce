// The program proper, in the module the launcher loads on a first launch:
// assembles the shell and hands the main thread to the event loop, which
// ends the process. Its entry point is the module's only exported symbol.

#include "manifest/manifest.h"
#include "src/base/fatal.h"
#include "src/base/main_thread.h"
#include "src/base/process_args.h"
#include "src/bridge/bridge_script.h"
#include "src/bridge/invoke_key.h"
#include "src/bridge/page_api.h"
#include "src/bus/single_instance.h"
#include "src/launcher/app_entry.h"
#include "src/model/manifest_thread.h"
#include "src/model/service_registry.h"
#include "src/shell/shell.h"
#include "src/window/gtk_window_system.h"
#include "src/window_state/window_state.h"

namespace tamble {

[[noreturn]] void program_main() {
  install_allocation_failure_handler();
  set_main_thread();

  // 1. The invoke key and the page-bridge script.
  InvokeKey invoke_key = make_invoke_key();
  std::string bridge_script = render_invoke_script(invoke_key);

  // 2. The shell configuration, on the window system of GTK and WebKitGTK.
  ShellBuilder builder;
  builder.window_system = make_gtk_window_system();
  builder.invoke_key = invoke_key;
  builder.bridge_script = bridge_script;

  // 3. The single-instance guard, registered first: it decides about a
  // second launch before the state file is read.
  builder.register_plugin(make_single_instance_service(on_second_instance));
  // 4. The window-state persistence: ".window-state.json", every flag, no
  // label left out or mapped.
  builder.register_plugin(make_window_state_service(WindowStateSettings{}));

  // 5. The manifest, from its own large-stack thread.
  Manifest manifest = hand_over_manifest([] { return build_manifest(AssetStore{}, page_api_scripts()); });

  // 6., 7. The build.
  Result<std::unique_ptr<Shell>> shell = build_shell(std::move(builder), std::move(manifest));
  if (!shell.ok()) fatal(start_failure_message(shell.error()));

  // 8. The event loop, which ends the process. The main thread was recorded
  // as its thread at the start.
  run_event_loop(std::move(shell).value(), [](ShellHandle&, const RunEvent&) {});
}

}  // namespace tamble

// The launcher passes the process's own argc and argv.
extern "C" __attribute__((visibility("default"))) int tamble_desktop_app_main(int argc, char** argv) {
  static_assert(std::string_view(tamble::kAppEntrySymbol) == "tamble_desktop_app_main");
  tamble::set_process_arguments(argc, argv);
  tamble::program_main();
}
