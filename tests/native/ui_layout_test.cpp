/*
 * Checks how layoutProgressWindow places the progress window's eight children, sizes the window
 * and positions it from measured text extents, and how centredOrigin centres the splash window in
 * integer steps.
 */
#include <gtest/gtest.h>

#include "ui/layout.h"

TEST(ProgressLayout, RowsColumnsAndOuterPlacement) {
  ProgressTextExtents texts{};
  texts.message = {150, 13};
  texts.stateLabel = {30, 13};
  texts.currentFileLabel = {60, 14};
  texts.stepLabel = {25, 12};
  for (TextExtent& v : texts.values) v = {40, 13};
  const ScreenMetrics screen{1024, 768, 1, 1, 18};
  // Each label row takes its label's height, not its value's: labels of 13, 14 and 12 give rows
  // 23..36, 41..55 and 60..72, with 5 pixels between rows.
  const ProgressLayout layout = layoutProgressWindow(texts, screen);

  // M = 5 + 60 = 65; R = max(5 + 150, 65 + 5 + 40) = 155.
  // B0 = 18, T1 = 23, B1 = 36, T2 = 41, B2 = 55, T3 = 60, B3 = 72.
  const ChildRect expected[kProgressChildren] = {{5, 5, 155, 18},   {5, 23, 65, 36},   {70, 23, 155, 36},
                                                 {5, 41, 65, 55},   {70, 41, 155, 55}, {5, 60, 65, 72},
                                                 {70, 60, 155, 72}, {5, 77, 155, 93}};
  for (int i = 0; i < kProgressChildren; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(layout.children[i].left, expected[i].left);
    EXPECT_EQ(layout.children[i].top, expected[i].top);
    EXPECT_EQ(layout.children[i].right, expected[i].right);
    EXPECT_EQ(layout.children[i].bottom, expected[i].bottom);
  }
  EXPECT_EQ(layout.width, 155 + 10 + 2);
  // The height starts from the last child's bottom, 93 = 72 + 21.
  EXPECT_EQ(layout.height, 72 + 21 + 10 + 18 + 2);
  // Placed 100 pixels in from the screen's bottom-right corner: 1024 - 100 - 167 = 757.
  EXPECT_EQ(layout.x, 1024 - 100 - 167);
  EXPECT_EQ(layout.y, 768 - 100 - 123);
}

TEST(ProgressLayout, TheWidestTextSetsTheRightEdge) {
  struct Case {
    int widened;  // index into values, or -1 for none
    int32_t width;
    int32_t right;
  };
  const Case cases[] = {
      {-1, 0, 205},   // the message: 5 + 200
      {0, 100, 205},  // state1 fits under the message
      {5, 300, 370},  // state6: M 65 + 5 + 300
      {8, 250, 320},  // step2
  };
  for (const Case& c : cases) {
    ProgressTextExtents texts{};
    texts.message = {200, 13};
    texts.stateLabel = texts.currentFileLabel = texts.stepLabel = {60, 13};
    for (TextExtent& v : texts.values) v = {10, 13};
    // Widening any one value moves every right edge, so the value column is as wide as its widest
    // entry; at 100 wide it still fits inside the message's 205.
    if (c.widened >= 0) texts.values[c.widened].width = c.width;
    const ScreenMetrics screen{800, 600, 2, 2, 20};
    const ProgressLayout layout = layoutProgressWindow(texts, screen);
    SCOPED_TRACE(c.widened);
    for (int id : {1, 3, 5, 7, 8}) EXPECT_EQ(layout.children[id - 1].right, c.right) << id;
    // The bottom-right corner stays 100 pixels in from the screen's.
    EXPECT_EQ(layout.x + layout.width, 700);
    EXPECT_EQ(layout.y + layout.height, 500);
  }
}

TEST(SplashPlacement, CentredOrigin) {
  struct Case {
    int32_t screen, size, origin;
  };
  // The origin is (screen - size) / 2 in integer division, for example (1024 - 2001) / 2 = -977 /
  // 2 = -488.
  const Case cases[] = {
      {1024, 440, 292}, {768, 381, 193},                         // 387 / 2 truncated
      {1024, 1024, 0},  {1024, 2000, -488}, {1024, 2001, -488},  // toward zero, not -489
      {768, 32, 368},
  };
  for (const Case& c : cases) EXPECT_EQ(centredOrigin(c.screen, c.size), c.origin) << c.screen << " " << c.size;
}
