#include "ui/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A baseline JPEG of width x height pixels, made with libjpeg's encoder:
// left half red, right half blue.
std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(3 * width);
  for (uint32_t x = 0; x < width; ++x) {
    const bool left = x < width / 2;
    row[3 * x] = left ? 255 : 0;
    row[3 * x + 2] = left ? 0 : 255;
  }
  while (info.next_scanline < height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> jpeg(out, out + outSize);
  std::free(out);
  return jpeg;
}

// The same file with the frame header claiming another size: the scan data
// stays that of the small image, as in a hostile package.
std::vector<uint8_t> claimSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = uint8_t(height >> 8);
      jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8);
      jpeg[i + 8] = uint8_t(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no SOF0 marker";
  return jpeg;
}

struct Recorded {
  int begins = 0;
  uint32_t width = 0, height = 0;
  uint32_t rows = 0;
  std::vector<uint8_t> firstRow;
};

JpegRowSink recorder(Recorded& r) {
  return {&r,
          [](void* c, uint32_t w, uint32_t h) {
            auto* r = static_cast<Recorded*>(c);
            ++r->begins;
            r->width = w;
            r->height = h;
            return true;
          },
          [](void* c, uint32_t s, const JSAMPLE* rgb) {
            auto* r = static_cast<Recorded*>(c);
            if (s == 0) r->firstRow.assign(rgb, rgb + 3 * r->width);
            ++r->rows;
          }};
}

bool decode(const std::vector<uint8_t>& jpeg, Recorded& r) {
  return decodeJpeg(jpeg.data(), int32_t(jpeg.size()), recorder(r));
}

TEST(JpegDecoder, DecodesRowsTopFirst) {
  Recorded r;
  ASSERT_TRUE(decode(encodeJpeg(16, 8), r));
  EXPECT_EQ(r.begins, 1);
  EXPECT_EQ(r.width, 16u);
  EXPECT_EQ(r.height, 8u);
  EXPECT_EQ(r.rows, 8u);
  ASSERT_EQ(r.firstRow.size(), 48u);
  EXPECT_GT(r.firstRow[0], 200);           // red on the left
  EXPECT_GT(r.firstRow[3 * 15 + 2], 200);  // blue on the right
}

// An oversized splash is refused from its header, before the sink is asked
// for a pixel buffer; the largest allowed size on either axis still decodes.
TEST(JpegDecoder, SizeCapBeforeThePixelBuffer) {
  const std::vector<uint8_t> small = encodeJpeg(16, 16);
  struct Case {
    uint16_t width, height;
    bool decodes;
  } cases[] = {
      {kMaxSplashSide, 16, true},      {16, kMaxSplashSide, true}, {kMaxSplashSide + 1, 16, false},
      {16, kMaxSplashSide + 1, false}, {12000, 12000, false},      {65500, 65500, false},
  };
  for (const Case& c : cases) {
    Recorded r;
    EXPECT_EQ(decode(claimSize(small, c.width, c.height), r), c.decodes) << c.width << "x" << c.height;
    EXPECT_EQ(r.begins, c.decodes ? 1 : 0) << c.width << "x" << c.height;
    if (c.decodes) {
      EXPECT_EQ(r.rows, uint32_t(c.height));
    }
  }
}

TEST(JpegDecoder, DamagedAndTruncatedFiles) {
  const std::vector<uint8_t> whole = encodeJpeg(32, 32);
  size_t scan = 0;
  for (size_t i = 0; i + 1 < whole.size(); ++i)
    if (whole[i] == 0xFF && whole[i + 1] == 0xDA) scan = i;
  ASSERT_GT(scan, 0u);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool decodes;
  } cases[] = {
      // The fake end of image completes a file cut inside its scan.
      {"cut in the scan", {whole.begin(), whole.begin() + long(scan + (whole.size() - scan) / 2)}, true},
      {"cut before the scan", {whole.begin(), whole.begin() + long(scan)}, false},
      {"no start marker", std::vector<uint8_t>(64, 0x11), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    Recorded r;
    EXPECT_EQ(decode(c.bytes, r), c.decodes) << c.what;
  }
}

TEST(JpegDecoder, SinkRefusalFailsTheDecoding) {
  const std::vector<uint8_t> jpeg = encodeJpeg(8, 8);
  int rows = 0;
  const JpegRowSink refusing{&rows, [](void*, uint32_t, uint32_t) { return false; },
                             [](void* c, uint32_t, const JSAMPLE*) { ++*static_cast<int*>(c); }};
  EXPECT_FALSE(decodeJpeg(jpeg.data(), int32_t(jpeg.size()), refusing));
  EXPECT_EQ(rows, 0);
}

}  // namespace
