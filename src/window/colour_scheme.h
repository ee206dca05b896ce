#pragma once
// The desktop's light or dark colour scheme, as the settings portal on the
// session bus tells it, and GTK's preference that follows it.
//
// Every failure (no session bus, no portal, a reply of another shape) is
// quiet: no scheme is read, no change is followed, and the window is made
// all the same.

#include <functional>
#include <optional>

namespace tamble {

enum class ColourScheme { kLight, kDark };

// Asks the portal once, on a private session-bus connection of its own that
// is closed again before returning. Blocks for at most a short time-out.
std::optional<ColourScheme> read_colour_scheme();

// Opens a second private session-bus connection, adds the match rule for the
// portal's setting changes and starts the colour-scheme watcher thread, which
// runs a loop of its own for the rest of the process. Every change of the
// appearance's colour scheme is posted to the main thread, where `on_change`
// runs. Called once, while the event loop is built. The rule is in place when
// this returns.
void watch_colour_scheme(std::function<void(ColourScheme)> on_change);

// Sets "gtk-application-prefer-dark-theme" on GTK's default settings: true
// for dark, false for light. Main thread only; does nothing without a display.
void apply_colour_scheme(ColourScheme scheme);

}  // namespace tamble
