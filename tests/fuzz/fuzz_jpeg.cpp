// The JPEG splash decoder (memory source, fake end of image, throwing error
// exit, size cap) on libjpeg-turbo, with the export's bitmap packing as the
// sink so that every decoded row is written into a buffer of its exact size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ui/bmp_format.h"
#include "ui/jpeg_decoder.h"

namespace {

// Larger images are refused by the sink as if their buffer could not be
// allocated (a path of the decoder too); decoding millions of pixels of
// missing data would only slow the search down.
constexpr uint64_t kLargestImage = 1 << 16;

struct Image {
  BmpGeometry geometry{};
  std::unique_ptr<uint8_t[]> pixels;
  uint32_t rows = 0;
};

bool begin(void* context, uint32_t width, uint32_t height) {
  auto* image = static_cast<Image*>(context);
  if (width > kMaxSplashSide || height > kMaxSplashSide) std::abort();  // the cap was passed
  if (uint64_t(width) * height > kLargestImage) return false;
  if (!bmpGeometry(width, height, &image->geometry)) return false;
  image->pixels.reset(new uint8_t[image->geometry.imageSize]());
  return true;
}

void row(void* context, uint32_t rowFromTop, const JSAMPLE* rgb) {
  auto* image = static_cast<Image*>(context);
  if (rowFromTop >= image->geometry.height) std::abort();
  bmpPackRow(image->geometry, rowFromTop, rgb, image->pixels.get());
  ++image->rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(INT32_MAX)) return 0;
  Image image;
  const bool ok = decodeJpeg(data, int32_t(size), {&image, begin, row});
  if (ok && image.rows != image.geometry.height) std::abort();  // success means every row
  return 0;
}
