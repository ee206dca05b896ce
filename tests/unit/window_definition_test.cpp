#include "manifest/window_definition.h"

#include <gtest/gtest.h>

namespace tamble {
namespace {

TEST(WindowLabel, AcceptsLettersDigitsAndFourPunctuationCharacters) {
  for (const char* label : {"main", "", "Fenêtre", "\u0661\u0662\u0663", "a-b/c:d_e9", "Ⅻ", "²"})
    EXPECT_TRUE(is_valid_window_label(label)) << label;
}

TEST(WindowLabel, RefusesBlanksStopsAndHashes) {
  for (const char* label : {"main window", "main.", "#main", "a\tb", "\xff"})
    EXPECT_FALSE(is_valid_window_label(label)) << label;
}

TEST(WindowLabel, DuplicateMessageNamesTheLabel) {
  EXPECT_EQ(duplicate_label_message("main"), "a window with label `main` already exists");
}

TEST(MainWindow, DefinitionValues) {
  const WindowDefinition& d = kMainWindow;
  EXPECT_EQ(d.label, "main");
  EXPECT_TRUE(d.create_at_start);
  EXPECT_EQ(d.location.text, "index.html");
  EXPECT_EQ(d.width, 1280.0);
  EXPECT_EQ(d.height, 820.0);
  EXPECT_EQ(d.min_width, 900.0);
  EXPECT_EQ(d.min_height, 600.0);
  EXPECT_FALSE(d.max_width.has_value());
  EXPECT_FALSE(d.decorated);
  EXPECT_TRUE(d.centred);
  EXPECT_EQ(d.title, "Tamble");
  ASSERT_TRUE(d.user_agent.has_value());
  EXPECT_EQ(d.user_agent->size(), 154u);
  EXPECT_TRUE(d.user_agent->ends_with(" PellmarrowDesktop/1.0"));
  EXPECT_EQ(d.background_colour, (RgbaColour{124, 58, 237, 255}));
}

}  // namespace
}  // namespace tamble
