#pragma once
#include <cstdint>

// Screen arithmetic of the splash and the progress window; no Win32 here so
// that it builds and is tested natively.

struct TextExtent {
  int32_t width;
  int32_t height;
};

// The nine texts that the value column must hold: "state1".."state7",
// "step1", "step2".
constexpr int kProgressValueTexts = 9;

struct ProgressTextExtents {
  TextExtent message;
  TextExtent stateLabel;
  TextExtent currentFileLabel;
  TextExtent stepLabel;
  TextExtent values[kProgressValueTexts];
};

struct ScreenMetrics {
  int32_t screenWidth;    // SM_CXSCREEN
  int32_t screenHeight;   // SM_CYSCREEN
  int32_t borderWidth;    // SM_CXBORDER
  int32_t borderHeight;   // SM_CYBORDER
  int32_t captionHeight;  // SM_CYCAPTION
};

struct ChildRect {
  int32_t left, top, right, bottom;
};

// Child identifiers 1..8 of the progress window, in this order.
constexpr int kProgressChildren = 8;

struct ProgressLayout {
  ChildRect children[kProgressChildren];  // client coordinates, id = index + 1
  int32_t x, y;                           // screen position of the outer window
  int32_t width, height;                  // outer size
};

ProgressLayout layoutProgressWindow(const ProgressTextExtents& texts, const ScreenMetrics& screen);

// The origin that centres size pixels on a screen of screen pixels; negative
// when the image is larger than the screen (truncated toward zero).
int32_t centredOrigin(int32_t screen, int32_t size);
