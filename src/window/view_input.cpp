#include "src/window/view_input.h"

#include <cmath>
#include <utility>

namespace tamble {

int ClickCounter::press(unsigned button, uint32_t time_ms, double x, double y, Limits limits) {
  bool continues = count_ > 0 && button == button_ && time_ms - time_ms_ < limits.time_ms &&
                   std::abs(x - x_) < limits.distance && std::abs(y - y_) < limits.distance;
  count_ = continues ? count_ + 1 : 1;
  button_ = button;
  time_ms_ = time_ms;
  x_ = x;
  y_ = y;
  return count_;
}

void FileDrag::end(std::vector<PageEvent>& events, bool with_leave) {
  if (with_leave && entered_) events.push_back({PageEvent::Kind::kLeave});
  drag_ = nullptr;
  entered_ = false;
  paths_.reset();
}

std::vector<FileDrag::PageEvent> FileDrag::motion(const void* drag, bool offers_files, int x, int y) {
  std::vector<PageEvent> events;
  if (drag != drag_) {
    // A drag that ended without a word to the web view ends here.
    end(events, true);
    drag_ = drag;
    if (!offers_files) paths_.emplace();
  }
  x_ = x;
  y_ = y;
  if (entered_) {
    events.push_back({PageEvent::Kind::kOver, x, y});
  } else if (paths_) {
    entered_ = true;
    events.push_back({PageEvent::Kind::kEnter, x, y, *paths_});
  }
  return events;
}

std::vector<FileDrag::PageEvent> FileDrag::files_received(const void* drag, std::vector<std::string> paths) {
  std::vector<PageEvent> events;
  if (!drag_ || drag != drag_ || paths_) return events;
  paths_ = std::move(paths);
  entered_ = true;
  events.push_back({PageEvent::Kind::kEnter, x_, y_, *paths_});
  return events;
}

std::vector<FileDrag::PageEvent> FileDrag::leave(const void* drag, bool drop_follows) {
  std::vector<PageEvent> events;
  if (!drag_ || drag != drag_ || drop_follows) return events;
  end(events, true);
  return events;
}

std::vector<FileDrag::PageEvent> FileDrag::drop(const void* drag, int x, int y) {
  std::vector<PageEvent> events;
  // Dropped before its list of files arrived, none is known.
  std::vector<std::string> paths;
  if (drag == drag_)
    paths = paths_.value_or(std::vector<std::string>{});
  else
    end(events, true);
  events.push_back({PageEvent::Kind::kDrop, x, y, std::move(paths)});
  end(events, false);
  return events;
}

}  // namespace tamble
