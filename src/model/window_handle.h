#pragma once
// What the program's logic sees of a window: the queries and actions of a
// window operation. The window shell implements it; each call is carried out
// on the event loop's thread (at once when made there, otherwise posted, with
// queries waiting for their answer). Tests implement it with fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "src/base/result.h"

namespace tamble {

struct PhysicalSize {
  uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0, height = 0;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
using Size = std::variant<LogicalSize, PhysicalSize>;
using Position = std::variant<LogicalPosition, PhysicalPosition>;

struct MonitorInfo {
  PhysicalPosition position;
  PhysicalSize size;
};

struct WindowEvent {
  enum class Kind { kMoved, kResized, kCloseRequested, kDestroyed, kFocused, kOther };
  Kind kind = Kind::kOther;
  PhysicalPosition position;  // kMoved
  PhysicalSize size;          // kResized
  bool focused = false;       // kFocused
};

// The texts of a failed trip through the event loop.
inline constexpr std::string_view kSendFailed = "failed to send message to the webview";
inline constexpr std::string_view kReceiveFailed = "failed to receive message from webview";
// "runtime error: {}"
Error runtime_error(std::string_view what);

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;

  virtual const std::string& label() const = 0;
  // The event loop's identifier of the window.
  virtual uint64_t id() const = 0;

  // Queries, answered in physical pixels.
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<std::vector<MonitorInfo>> available_monitors() = 0;

  // Actions.
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  // Always posted to the event loop, even from its own thread.
  virtual Result<void> close() = 0;
  virtual Result<void> set_decorations(bool decorated) = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_size(Size size) = 0;
  virtual Result<void> set_position(Position position) = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> start_dragging() = 0;
  // The listener is called on the event loop's thread for every event of
  // the window, for as long as the window lives.
  virtual Result<void> add_event_listener(std::function<void(const WindowEvent&)> listener) = 0;
};

using WindowPtr = std::shared_ptr<WindowHandle>;

}  // namespace tamble
