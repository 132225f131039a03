#include <gtest/gtest.h>

#include <vector>

#include "ui/bmp_format.h"

TEST(BmpFormat, StrideRoundsThreeBytesPerPixelUpToFour) {
  const struct {
    uint32_t width;
    uint64_t stride;
  } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {8, 24}, {1000, 3000}};
  for (const auto& c : cases) EXPECT_EQ(bmpStride(c.width), c.stride) << c.width;
}

TEST(BmpFormat, GeometryRejectsFilesBeyondThe32BitSizes) {
  BmpGeometry g{};
  ASSERT_TRUE(bmpGeometry(5, 2, &g));
  EXPECT_EQ(g.stride, 16u);
  EXPECT_EQ(g.imageSize, 32u);
  EXPECT_TRUE(bmpGeometry(65500, 21000, &g));  // 196500 × 21000 still fits
  EXPECT_FALSE(bmpGeometry(65500, 65500, &g));
}

// A 5 × 2 image: top row R, G, B, white, black; bottom row five greys.
TEST(BmpFormat, FiveByTwoFileBytes) {
  const uint8_t top[15] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
  const uint8_t bottom[15] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};
  BmpGeometry g{};
  ASSERT_TRUE(bmpGeometry(5, 2, &g));
  std::vector<uint8_t> file(kBmpHeadersSize + g.imageSize, 0);
  bmpWriteHeaders(g, file.data());
  bmpPackRow(g, 0, top, file.data() + kBmpHeadersSize);
  bmpPackRow(g, 1, bottom, file.data() + kBmpHeadersSize);

  const std::vector<uint8_t> expected = {'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,    // file header
                                         40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,  // size, W, H, planes, bits
                                         0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // BI_RGB, S, pels/m
                                         0, 0, 0, 0, 0, 0, 0, 0,                            // colours used, important
                                         // first row in the file: the image's bottom row, B G R, one fill byte
                                         30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100, 150, 140, 130, 0,
                                         // then the top row
                                         0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0};
  ASSERT_EQ(file.size(), 86u);
  EXPECT_EQ(file, expected);
}

TEST(BmpFormat, RowsOfEveryWidthLandBottomUpWithZeroFill) {
  for (uint32_t width = 1; width <= 5; ++width) {
    SCOPED_TRACE(width);
    BmpGeometry g{};
    ASSERT_TRUE(bmpGeometry(width, 3, &g));
    std::vector<uint8_t> pixels(g.imageSize, 0);
    for (uint32_t s = 0; s < 3; ++s) {
      std::vector<uint8_t> rgb;
      for (uint32_t x = 0; x < width; ++x) rgb.insert(rgb.end(), {uint8_t(s + 1), uint8_t(x), uint8_t(200)});
      bmpPackRow(g, s, rgb.data(), pixels.data());
    }
    for (uint32_t fileRow = 0; fileRow < 3; ++fileRow) {
      const uint8_t* row = pixels.data() + fileRow * g.stride;
      for (uint32_t x = 0; x < width; ++x) {
        EXPECT_EQ(row[3 * x], 200);              // B
        EXPECT_EQ(row[3 * x + 1], x);            // G
        EXPECT_EQ(row[3 * x + 2], 3 - fileRow);  // R: the top row (1) comes last
      }
      for (uint32_t i = 3 * width; i < g.stride; ++i) EXPECT_EQ(row[i], 0);
    }
  }
}
