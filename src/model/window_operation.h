/*
 * Describes one window request as a tagged struct. The kind decides which payload fields matter.
 * Each query carries a one-shot sender, on which the event loop's thread sends the answer.
 */
#pragma once
// A request to one window, carried out on the event loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "src/model/one_shot.h"
#include "src/model/window_handle.h"

namespace tamble {

using QueryAnswer = std::variant<bool, PhysicalSize, PhysicalPosition, std::vector<MonitorInfo>>;

struct WindowOperation {
  enum class Kind {
    // queries
    kInnerSize,
    kOuterPosition,
    kIsFullscreen,
    kIsMinimized,
    kIsMaximized,
    kIsDecorated,
    kIsVisible,
    kMonitors,
    // actions
    kMaximize,
    kUnmaximize,
    kMinimize,
    kUnminimize,
    kShow,
    kHide,
    kClose,
    kSetDecorations,
    kSetFullscreen,
    kSetSize,
    kSetPosition,
    kSetFocus,
    kStartDragging,
    kAddEventListener,
  };

  Kind kind;
  uint64_t window_id = 0;
  bool flag = false;                                    // kSetDecorations, kSetFullscreen
  Size size;                                            // kSetSize
  Position position;                                    // kSetPosition
  std::function<void(const WindowEvent&)> listener;     // kAddEventListener
  std::unique_ptr<OneShot<QueryAnswer>::Sender> reply;  // queries

  // This relies on the order of the enum: every query kind is declared up to kMonitors and every
  // action after it. A new kind must go on the matching side.
  bool is_query() const { return kind <= Kind::kMonitors; }
};

}  // namespace tamble
