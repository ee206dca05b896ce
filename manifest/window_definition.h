/*
 * Describes a top-level window before it exists, and the rule for its label. WindowDefinition
 * collects location, geometry, decoration, web-view and platform fields, each with its default in
 * the member initialiser. kMainWindow is the single compiled-in definition, which build_manifest
 * puts into the app settings. The label check and the duplicate-label text are defined in the
 * source file, and the rejection text sits here beside their declarations.
 */
#pragma once
// The definition of one top-level window, before it exists, and the window
// label rule.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamble {

// A short text naming a window: Unicode letters and digits, '-', '/', ':'
// and '_'.
using WindowLabel = std::string;

// The text for a label that is_valid_window_label rejects; it names the same four punctuation
// characters that the check lets through.
inline constexpr std::string_view kInvalidLabelMessage =
    "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";

// True when every character of the UTF-8 `label` is alphabetic or numeric in
// the Unicode sense, or one of '-', '/', ':' and '_'. The empty label passes;
// text that is not valid UTF-8 does not.
bool is_valid_window_label(std::string_view label);

// "a window with label `{label}` already exists"
std::string duplicate_label_message(std::string_view label);

// What a web view loads first.
struct WindowLocation {
  enum class Kind {
    kWebAddress,    // an absolute http or https URL
    kAppPath,       // a path relative to the front-end location
    kCustomScheme,  // an absolute URL with another scheme
  };
  // A default-built location is an app path to "index.html", and kMainWindow spells out the same
  // pair.
  Kind kind = Kind::kAppPath;
  std::string_view text = "index.html";
};

struct RgbaColour {
  // One byte per channel, 0 to 255; all four default to 0, and the defaulted equality compares
  // every channel.
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  constexpr bool operator==(const RgbaColour&) const = default;
};

struct LogicalPoint {
  double x = 0, y = 0;
};

struct OverflowMargin {
  // The non-bool alternative of overflow_guard; both dimensions are unsigned and default to zero.
  uint32_t width = 0, height = 0;
};

// Used through std::optional, so an unset theme is a state of its own besides kLight and kDark.
enum class WindowTheme { kLight, kDark };
enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };
enum class ScrollBarStyle { kDefault, kFluentOverlay };

struct WindowEffect {
  std::string_view name;
};
struct WindowEffects {
  // A zero-length array, so no effect names can be listed; only state, radius and colour carry
  // values.
  std::array<WindowEffect, 0> effects{};
  std::optional<std::string_view> state;
  std::optional<double> radius;
  std::optional<RgbaColour> colour;
};

// Fields in declared order; sizes and positions are logical pixels.
struct WindowDefinition {
  // The trailing numbers count the 61 fields in declaration order. Designated initialisers, as in
  // kMainWindow, must name fields in this same order, and every field left out keeps the default
  // written here. The text fields are string_views, so what they point at must outlive the
  // definition, which the static literals in kMainWindow do.
  std::string_view label = "main";                                   // 1
  bool create_at_start = true;                                       // 2
  WindowLocation location{};                                         // 3
  std::optional<std::string_view> user_agent;                        // 4
  bool drop_enabled = true;                                          // 5
  bool centred = false;                                              // 6
  // kMainWindow leaves both x and y unset and sets centred instead.
  std::optional<double> x;                                           // 7
  std::optional<double> y;                                           // 8
  double width = 800.0;                                              // 9
  double height = 600.0;                                             // 10
  // kMainWindow sets a 900 by 600 minimum under its 1280 by 820 start size, so it opens above the
  // minimum; the maxima stay unset.
  std::optional<double> min_width;                                   // 11
  std::optional<double> min_height;                                  // 12
  std::optional<double> max_width;                                   // 13
  std::optional<double> max_height;                                  // 14
  // Unset, a plain bool, or an OverflowMargin with sizes; std::holds_alternative tells the two
  // filled forms apart.
  std::optional<std::variant<bool, OverflowMargin>> overflow_guard;  // 15
  bool resizable = true;                                             // 16
  bool maximizable = true;                                           // 17
  bool minimizable = true;                                           // 18
  bool closable = true;                                              // 19
  std::string_view title;                                            // 20
  bool fullscreen = false;                                           // 21
  bool focused_at_start = true;                                      // 22
  bool focusable = true;                                             // 23
  bool transparent = false;                                          // 24
  bool maximized = false;                                            // 25
  bool visible = true;                                               // 26
  // kMainWindow turns decorations off but leaves shadow on.
  bool decorated = true;                                             // 27
  bool always_on_bottom = false;                                     // 28
  bool always_on_top = false;                                        // 29
  bool on_all_workspaces = false;                                    // 30
  bool content_protected = false;                                    // 31
  bool skip_taskbar = false;                                         // 32
  std::optional<std::string_view> window_class;                      // 33
  std::optional<WindowTheme> theme;                                  // 34
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;           // 35
  std::optional<LogicalPoint> control_buttons_position;              // 36
  bool hidden_title = false;                                         // 37
  bool accept_first_mouse = false;                                   // 38
  std::optional<std::string_view> tabbing_identifier;                // 39
  std::optional<std::string_view> browser_arguments;                 // 40
  bool shadow = true;                                                // 41
  std::optional<WindowEffects> effects;                              // 42
  bool incognito = false;                                            // 43
  std::optional<std::string_view> parent_label;                      // 44
  std::optional<std::string_view> proxy;                             // 45
  bool zoom_hotkeys = false;                                         // 46
  bool browser_extensions = false;                                   // 47
  bool secure_app_scheme = false;                                    // 48
  // Three states, unset, true or false, so an empty value differs from an explicit false.
  std::optional<bool> devtools;                                      // 49
  // kMainWindow fills all four channels, with alpha at 255.
  std::optional<RgbaColour> background_colour;                       // 50
  std::optional<BackgroundThrottling> background_throttling;         // 51
  bool scripts_disabled = false;                                     // 52
  bool link_preview = true;                                          // 53
  bool input_accessory_view_disabled = false;                        // 54
  std::optional<std::string_view> data_directory;                    // 55
  // Exactly 16 bytes when present.
  std::optional<std::array<uint8_t, 16>> data_store_id;              // 56
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;        // 57
  std::optional<std::string_view> activity_name;                     // 58
  std::optional<std::string_view> created_by_activity;               // 59
  std::optional<std::string_view> requested_by_scene;                // 60
  bool autofill = true;                                              // 61
};

// The two adjacent literals join into one constant at compile time, and kMainWindow passes it as
// its user_agent.
inline constexpr std::string_view kMainUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36 PellmarrowApp/social PellmarrowDesktop/1.0";

// The window `main`.
inline constexpr WindowDefinition kMainWindow{
    .label = "main",
    .create_at_start = true,
    .location = {WindowLocation::Kind::kAppPath, "index.html"},
    .user_agent = kMainUserAgent,
    .drop_enabled = true,
    .centred = true,
    .width = 1280.0,
    .height = 820.0,
    .min_width = 900.0,
    .min_height = 600.0,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .title = "Tamble",
    .fullscreen = false,
    .focused_at_start = true,
    .focusable = true,
    .transparent = false,
    .maximized = false,
    .visible = true,
    .decorated = false,
    .shadow = true,
    .background_colour = RgbaColour{124, 58, 237, 255},
    .link_preview = true,
    .autofill = true,
};

}  // namespace tamble
