#include "ui/splash_export.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "package/created_files.h"
#include "package/record_keys.h"
#include "ui/bmp_format.h"
#include "ui/jpeg_decoder.h"

namespace {

struct BmpImage {
  BmpGeometry geometry;
  uint8_t* pixels;
};

bool bmpBegin(void* context, uint32_t width, uint32_t height) {
  auto* image = static_cast<BmpImage*>(context);
  if (!bmpGeometry(width, height, &image->geometry)) return false;
  // Zeroed: the fill bytes at the end of each row stay 0.
  image->pixels = static_cast<uint8_t*>(std::calloc(image->geometry.imageSize, 1));
  return image->pixels != nullptr;
}

void bmpRow(void* context, uint32_t rowFromTop, const JSAMPLE* rgb) {
  auto* image = static_cast<BmpImage*>(context);
  bmpPackRow(image->geometry, rowFromTop, rgb, image->pixels);
}

}  // namespace

bool exportSplash(const char* fileName) {
  BmpImage image{};
  const bool decoded = decodeJpegRecord(QEL_KEY_SPLASH, {&image, bmpBegin, bmpRow});
  std::unique_ptr<uint8_t, decltype(&std::free)> pixels(image.pixels, &std::free);
  if (!decoded) return false;

  uint8_t headers[kBmpHeadersSize];
  bmpWriteHeaders(image.geometry, headers);
  // New, like every file of the run: never over anything at that name.
  FILE* file = createNewFile(fileName);
  if (file == nullptr) return false;
  bool written = std::fwrite(headers, 1, sizeof headers, file) == sizeof headers;
  written = written && std::fwrite(pixels.get(), 1, image.geometry.imageSize, file) == image.geometry.imageSize;
  written = std::fclose(file) == 0 && written;
  // A short bitmap would reach the setup program as if it were whole.
  if (!written) deleteCreated(fileName, false);
  return written;
}
