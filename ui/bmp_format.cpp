/*
 * Builds a 24-bit bottom-up BMP in memory from decoded RGB rows. bmpGeometry checks that the sizes
 * fit the format's 32-bit fields and fixes stride and image size; bmpWriteHeaders and bmpPackRow
 * both work from the geometry it produced.
 */
#include "ui/bmp_format.h"

#include <cstring>

namespace {

void put16(uint8_t* out, uint16_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}

void put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}

}  // namespace

// 3 × width plus 3, with the low two bits cleared: width 5 gives 15 + 3 = 18, which rounds down to
// 16.
uint64_t bmpStride(uint32_t width) { return (3 * uint64_t(width) + 3) & ~uint64_t(3); }

bool bmpGeometry(uint32_t width, uint32_t height, BmpGeometry* geometry) {
  const uint64_t stride = bmpStride(width);
  const uint64_t imageSize = stride * height;
  // bfSize is 32 bits and holds the headers too.
  if (imageSize > 0xFFFFFFFFull - kBmpHeadersSize || imageSize > SIZE_MAX) return false;
  *geometry = {width, height, uint32_t(stride), uint32_t(imageSize)};
  return true;
}

void bmpWriteHeaders(const BmpGeometry& geometry, uint8_t* out) {
  std::memset(out, 0, kBmpHeadersSize);
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, kBmpHeadersSize + geometry.imageSize);
  put32(out + 10, kBmpHeadersSize);
  put32(out + 14, 40);
  put32(out + 18, geometry.width);
  put32(out + 22, geometry.height);
  put16(out + 26, 1);
  put16(out + 28, 24);
  put32(out + 34, geometry.imageSize);
}

void bmpPackRow(const BmpGeometry& geometry, uint32_t rowFromTop, const uint8_t* rgb, uint8_t* pixels) {
  // Rows are stored bottom-up: top row 0 of a 10-row image lands in stored row 9, the last one.
  uint8_t* row = pixels + size_t(geometry.stride) * (geometry.height - 1 - rowFromTop);
  for (uint32_t x = 0; x < geometry.width; ++x) {
    row[3 * x] = rgb[3 * x + 2];
    row[3 * x + 1] = rgb[3 * x + 1];
    row[3 * x + 2] = rgb[3 * x];
  }
}
