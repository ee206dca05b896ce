#pragma once
// What the web view's side-button and drag-and-drop signals tell the page,
// apart from the toolkit: the click series of a mouse button, and the files
// of the drag that is over the web view. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamble {

// Counts the presses of a click series as the web engine does for the
// primary button: a press of the same button as the last one, within the
// double-click time after it and closer to it than the double-click distance
// on both axes, continues the series; any other press starts a new one.
class ClickCounter {
 public:
  struct Limits {
    uint32_t time_ms;  // gtk-double-click-time
    int distance;      // gtk-double-click-distance, in pixels
  };

  // The press's place in its series: 1 for a single press, 2 for the
  // second of a double press, and so on.
  int press(unsigned button, uint32_t time_ms, double x, double y, Limits limits);
  // The count of the last press, which its release carries.
  int last_count() const { return count_; }

 private:
  int count_ = 0;
  unsigned button_ = 0;
  uint32_t time_ms_ = 0;
  double x_ = 0;
  double y_ = 0;
};

// The files dragged over the web view, from a drag's first motion over it to
// its drop or its leave. A drag is known by an identifier that stays unique
// while the drag lasts (the toolkit's drag context, which the caller keeps
// alive). The page hears of a drag once its paths are known: drag-enter
// carries them; nothing of a drag outlives it.
class FileDrag {
 public:
  struct PageEvent {
    enum class Kind { kEnter, kOver, kDrop, kLeave };
    Kind kind;
    int x = 0;
    int y = 0;
    std::vector<std::string> paths;  // for enter and drop
  };

  // A motion of drag `drag` at (x, y). `offers_files`: whether its source
  // offers a list of files; when it does not, the drag is known to carry
  // none.
  std::vector<PageEvent> motion(const void* drag, bool offers_files, int x, int y);
  // The drag's list of files has arrived.
  std::vector<PageEvent> files_received(const void* drag, std::vector<std::string> paths);
  // The drag has left the web view; `drop_follows` when the toolkit leaves
  // it only on the way to its drop.
  std::vector<PageEvent> leave(const void* drag, bool drop_follows);
  std::vector<PageEvent> drop(const void* drag, int x, int y);

  // The drag in progress, if any.
  const void* current() const { return drag_; }

 private:
  // Ends the drag in progress, with a leave when the page heard of it.
  void end(std::vector<PageEvent>& events, bool with_leave);

  const void* drag_ = nullptr;
  bool entered_ = false;
  std::optional<std::vector<std::string>> paths_;  // none until known
  int x_ = 0;
  int y_ = 0;
};

}  // namespace tamble
