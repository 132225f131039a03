#pragma once
#include <cstddef>
#include <cstdint>

// The 24-bit bottom-up BMP file of the splash export; no Win32 here.

constexpr uint32_t kBmpHeadersSize = 54;  // BITMAPFILEHEADER + BITMAPINFOHEADER

// Bytes per pixel row: 3 × width rounded up to a multiple of 4.
uint64_t bmpStride(uint32_t width);

struct BmpGeometry {
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t imageSize;  // stride × height
};

// False when the file would not fit the format's 32-bit sizes.
bool bmpGeometry(uint32_t width, uint32_t height, BmpGeometry* geometry);

// The file header and the info header, little-endian, into out[0..53].
void bmpWriteHeaders(const BmpGeometry& geometry, uint8_t* out);

// One decoded row (R, G, B per pixel, top row s of the image) into its place
// in the pixel area (rows bottom-up, B, G, R). The fill bytes are untouched.
void bmpPackRow(const BmpGeometry& geometry, uint32_t rowFromTop, const uint8_t* rgb, uint8_t* pixels);
