#include "src/window/view_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamble {
namespace {

// ---- click series ---------------------------------------------------------

constexpr ClickCounter::Limits kLimits{400, 5};

struct Press {
  unsigned button;
  uint32_t time_ms;
  double x, y;
};

struct SeriesCase {
  const char* name;
  std::vector<Press> presses;
  std::vector<int> counts;
};

TEST(ClickCounter, CountsPressesOfASeries) {
  const SeriesCase cases[] = {
      {"double press", {{8, 1000, 10, 10}, {8, 1080, 10, 10}}, {1, 2}},
      {"the series goes on past three", {{9, 0, 1, 1}, {9, 100, 2, 2}, {9, 200, 1, 1}, {9, 300, 1, 1}}, {1, 2, 3, 4}},
      {"too late", {{8, 1000, 10, 10}, {8, 1400, 10, 10}}, {1, 1}},
      {"too far on x", {{8, 1000, 10, 10}, {8, 1010, 15, 10}}, {1, 1}},
      {"too far on y", {{8, 1000, 10, 10}, {8, 1010, 10, 5}}, {1, 1}},
      {"just within", {{8, 1000, 10, 10}, {8, 1399, 14.5, 5.5}}, {1, 2}},
      {"another button", {{8, 1000, 10, 10}, {9, 1010, 10, 10}, {9, 1020, 10, 10}}, {1, 1, 2}},
      {"a late press starts a new series",
       {{8, 0, 0, 0}, {8, 100, 0, 0}, {8, 900, 0, 0}, {8, 950, 0, 0}},
       {1, 2, 1, 2}},
      {"the clock wraps", {{8, 0xFFFFFFF0u, 0, 0}, {8, 0x40, 0, 0}}, {1, 2}},
  };
  for (const SeriesCase& c : cases) {
    ClickCounter counter;
    std::vector<int> counts;
    for (const Press& p : c.presses) {
      counts.push_back(counter.press(p.button, p.time_ms, p.x, p.y, kLimits));
      EXPECT_EQ(counter.last_count(), counts.back()) << c.name;
    }
    EXPECT_EQ(counts, c.counts) << c.name;
  }
}

// ---- files dragged over the web view -----------------------------------------

std::vector<std::string> render(const std::vector<FileDrag::PageEvent>& events) {
  std::vector<std::string> out;
  for (const FileDrag::PageEvent& e : events) {
    using Kind = FileDrag::PageEvent::Kind;
    std::string text = e.kind == Kind::kEnter  ? "enter"
                       : e.kind == Kind::kOver ? "over"
                       : e.kind == Kind::kDrop ? "drop"
                                               : "leave";
    if (e.kind != Kind::kLeave) text += " " + std::to_string(e.x) + "," + std::to_string(e.y);
    if (e.kind == Kind::kEnter || e.kind == Kind::kDrop) {
      text += " [";
      for (size_t i = 0; i < e.paths.size(); ++i) text += (i ? " " : "") + e.paths[i];
      text += "]";
    }
    out.push_back(text);
  }
  return out;
}

using Events = std::vector<std::string>;

const int kFirst = 1, kSecond = 2;
const void* const first = &kFirst;
const void* const second = &kSecond;

TEST(FileDrag, EnterWaitsForTheDragsOwnFiles) {
  FileDrag drag;
  EXPECT_EQ(render(drag.motion(first, true, 1, 2)), Events{});
  EXPECT_EQ(render(drag.motion(first, true, 3, 4)), Events{});
  EXPECT_EQ(render(drag.files_received(first, {"/a"})), Events{"enter 3,4 [/a]"});
  // Data asked for again changes nothing.
  EXPECT_EQ(render(drag.files_received(first, {"/b"})), Events{});
  EXPECT_EQ(render(drag.motion(first, true, 5, 6)), Events{"over 5,6"});
  EXPECT_EQ(render(drag.leave(first, false)), Events{"leave"});
  EXPECT_EQ(drag.current(), nullptr);

  // The next drag hears nothing of the first.
  EXPECT_EQ(render(drag.motion(second, true, 7, 8)), Events{});
  EXPECT_EQ(render(drag.drop(second, 7, 8)), Events{"drop 7,8 []"});
  EXPECT_EQ(drag.current(), nullptr);
}

TEST(FileDrag, TheLeaveOnTheWayToADropIsNoLeave) {
  FileDrag drag;
  drag.motion(first, true, 1, 2);
  drag.files_received(first, {"/a", "/b c"});
  EXPECT_EQ(render(drag.leave(first, true)), Events{});
  EXPECT_EQ(render(drag.drop(first, 9, 9)), Events{"drop 9,9 [/a /b c]"});
  EXPECT_EQ(drag.current(), nullptr);
  EXPECT_EQ(render(drag.leave(first, false)), Events{});
}

TEST(FileDrag, ADragOfNoFilesEntersAtOnce) {
  FileDrag drag;
  EXPECT_EQ(render(drag.motion(first, false, 1, 2)), Events{"enter 1,2 []"});
  EXPECT_EQ(render(drag.motion(first, false, 2, 2)), Events{"over 2,2"});
  EXPECT_EQ(render(drag.leave(first, false)), Events{"leave"});
}

TEST(FileDrag, ADragThatEndedUnheardEndsAtTheNextOne) {
  FileDrag drag;
  drag.motion(first, true, 1, 2);
  drag.files_received(first, {"/a"});
  // The first drag's source went away without a leave.
  EXPECT_EQ(render(drag.motion(second, true, 3, 4)), Events{"leave"});
  EXPECT_EQ(render(drag.files_received(first, {"/late"})), Events{});
  EXPECT_EQ(render(drag.files_received(second, {"/b"})), Events{"enter 3,4 [/b]"});
  EXPECT_EQ(render(drag.leave(first, false)), Events{});
  EXPECT_EQ(render(drag.drop(second, 5, 6)), Events{"drop 5,6 [/b]"});
}

TEST(FileDrag, ADragLeavingBeforeItsFilesArriveIsNotHeardOf) {
  FileDrag drag;
  drag.motion(first, true, 1, 2);
  EXPECT_EQ(render(drag.leave(first, false)), Events{});
  EXPECT_EQ(render(drag.files_received(first, {"/a"})), Events{});
  EXPECT_EQ(drag.current(), nullptr);
}

}  // namespace
}  // namespace tamble
