/*
 * Lays out the progress window from measured text sizes: four rows of text stacked with 5-pixel
 * gaps above a 16-pixel bar, labels in a left column ending at m and values from m + 5 to r, then
 * the outer size and a position near the screen's lower right.
 */
#include "ui/layout.h"

#include <algorithm>

ProgressLayout layoutProgressWindow(const ProgressTextExtents& texts, const ScreenMetrics& screen) {
  constexpr int32_t kGap = 5;
  constexpr int32_t kBarHeight = 16;
  constexpr int32_t kMargin = 10;  // right of R and below the bar

  const int32_t b0 = kGap + texts.message.height;
  const int32_t t1 = b0 + kGap, b1 = t1 + texts.stateLabel.height;
  const int32_t t2 = b1 + kGap, b2 = t2 + texts.currentFileLabel.height;
  const int32_t t3 = b2 + kGap, b3 = t3 + texts.stepLabel.height;
  // Example: labels 60, 80 and 40 wide give m = 85, and a widest value of 200 makes r at least
  // 290.
  const int32_t m = kGap + std::max({texts.stateLabel.width, texts.currentFileLabel.width, texts.stepLabel.width});
  int32_t r = kGap + texts.message.width;
  for (const TextExtent& value : texts.values) r = std::max(r, m + kGap + value.width);

  ProgressLayout layout{};
  layout.children[0] = {kGap, kGap, r, b0};
  layout.children[1] = {kGap, t1, m, b1};
  layout.children[2] = {m + kGap, t1, r, b1};
  layout.children[3] = {kGap, t2, m, b2};
  layout.children[4] = {m + kGap, t2, r, b2};
  layout.children[5] = {kGap, t3, m, b3};
  layout.children[6] = {m + kGap, t3, r, b3};
  layout.children[7] = {kGap, b3 + kGap, r, b3 + kGap + kBarHeight};

  layout.width = r + kMargin + 2 * screen.borderWidth;
  layout.height = b3 + kGap + kBarHeight + kMargin + screen.captionHeight + 2 * screen.borderHeight;
  // The bottom-right corner sits 100 pixels in from the screen's corner.
  layout.x = screen.screenWidth - 100 - layout.width;
  layout.y = screen.screenHeight - 100 - layout.height;
  return layout;
}

// Example: (1920 − 2000) / 2 = −40.
int32_t centredOrigin(int32_t screen, int32_t size) { return (screen - size) / 2; }
