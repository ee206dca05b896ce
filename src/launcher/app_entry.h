#pragma once
// The one symbol the program module exports: the launcher enters the full
// program through it, with the process's own argc and argv.

namespace tamble {

// Runs the whole program; it ends the process and never returns.
using AppEntry = int (*)(int argc, char** argv);

inline constexpr char kAppEntrySymbol[] = "tamble_desktop_app_main";

}  // namespace tamble
