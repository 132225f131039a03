/*
 * Decodes the package's splash JPEG record into a 32-bit bottom-up GDI bitmap, keeps it selected
 * into a memory DC held in file-level state, and shows, paints, hides and frees it on an owner
 * window. decodeJpegRecord calls dibBegin once to allocate pixels, then dibRow for each row.
 * splashShow decodes only while no memory DC exists and sets splashUnavailable on any failure.
 * splashRelease clears the state, so a later show decodes again.
 */
#include "ui/splash.h"

#include <cstdlib>
#include <memory>

#include "base/process_state.h"
#include "package/record_keys.h"
#include "package/record_store.h"
#include "ui/jpeg_decoder.h"
#include "ui/layout.h"
#include "ui/progress_window.h"

namespace {

// UI thread only. memoryDc is null until the first successful decoding.
struct SplashState {
  HDC memoryDc;
  HGDIOBJ previousBitmap;
  int x, y;
  int width, height;
};
SplashState splash{};

// 32-bit bottom-up DIB pixels: B, G, R, 0.
struct DibPixels {
  uint32_t* pixels;
  uint32_t width, height;
};

bool dibBegin(void* context, uint32_t width, uint32_t height) {
  auto* dib = static_cast<DibPixels*>(context);
  const uint64_t count = uint64_t(width) * height;
  // The byte count must fit size_t: a 32-bit build refuses 32768x32768, which needs 2^32 bytes.
  if (count > SIZE_MAX / 4) return false;
  dib->pixels = static_cast<uint32_t*>(std::malloc(size_t(count) * 4));
  dib->width = width;
  dib->height = height;
  return dib->pixels != nullptr;
}

void dibRow(void* context, uint32_t rowFromTop, const JSAMPLE* rgb) {
  auto* dib = static_cast<DibPixels*>(context);
  // A positive biHeight means bottom-up, so for height 100, rowFromTop 0 is stored as row 99.
  uint32_t* out = dib->pixels + size_t(dib->height - 1 - rowFromTop) * dib->width;
  for (uint32_t x = 0; x < dib->width; ++x) {
    // Packs 0x00RRGGBB, which little-endian memory holds as B, G, R, 0.
    out[x] = uint32_t(rgb[3 * x]) << 16 | uint32_t(rgb[3 * x + 1]) << 8 | rgb[3 * x + 2];
  }
}

}  // namespace

bool splashExists() { return recordSize(QEL_KEY_SPLASH) != 0; }

bool decodeSplashRecord(HDC dc, const char* key, SplashImage* image) {
  DibPixels dib{};
  const bool decoded = decodeJpegRecord(key, {&dib, dibBegin, dibRow});
  // Owns a buffer that dibBegin allocated even if decoding later failed, and frees it on every
  // return.
  std::unique_ptr<uint32_t, decltype(&std::free)> pixels(dib.pixels, &std::free);
  if (!decoded) return false;

  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = LONG(dib.width);
  header.biHeight = LONG(dib.height);  // positive: bottom-up
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  HBITMAP bitmap =
      CreateDIBitmap(dc, &header, CBM_INIT, pixels.get(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
  if (bitmap == nullptr) return false;
  *image = {bitmap, -1, -1, int(dib.width), int(dib.height)};
  return true;
}

bool decodeSplash(HDC dc, SplashImage* image) { return decodeSplashRecord(dc, QEL_KEY_SPLASH, image); }

void splashShow(HWND ownerWindow) {
  if (splash.memoryDc == nullptr) {
    HDC windowDc = GetDC(ownerWindow);
    SplashImage image{};
    if (windowDc == nullptr || !decodeSplash(windowDc, &image)) {
      if (windowDc != nullptr) ReleaseDC(ownerWindow, windowDc);
      // The worker waits for the splash; tell it that none will come.
      splashUnavailable = true;
      return;
    }
    // decodeSplashRecord always sets -1, so both axes are centred on the screen.
    if (image.x < 0) image.x = centredOrigin(GetSystemMetrics(SM_CXSCREEN), image.width);
    if (image.y < 0) image.y = centredOrigin(GetSystemMetrics(SM_CYSCREEN), image.height);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    // Released before the memory DC check, so the window DC is released on both paths.
    ReleaseDC(ownerWindow, windowDc);
    if (memoryDc == nullptr) {
      DeleteObject(image.bitmap);
      splashUnavailable = true;
      return;
    }
    splash = {memoryDc, SelectObject(memoryDc, image.bitmap), image.x, image.y, image.width, image.height};
  }
  SetWindowPos(ownerWindow, HWND_TOP, splash.x, splash.y, splash.width, splash.height, SWP_SHOWWINDOW);
  SetForegroundWindow(ownerWindow);
  UpdateWindow(ownerWindow);
  splashWindow = ownerWindow;
  progressShow();
}

void splashHide(HWND ownerWindow) {
  progressHide();
  // Without a decoded image the window was never shown by splashShow.
  if (splash.memoryDc != nullptr) {
    ShowWindow(ownerWindow, SW_HIDE);
    UpdateWindow(ownerWindow);
  }
  splashWindow = nullptr;
}

void splashPaint(HWND ownerWindow) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(ownerWindow, &paint);
  if (splash.memoryDc != nullptr) {
    BitBlt(dc, 0, 0, splash.width, splash.height, splash.memoryDc, 0, 0, SRCCOPY);
  }
  EndPaint(ownerWindow, &paint);
}

void splashRelease() {
  if (splash.memoryDc == nullptr) return;
  // Selecting the saved bitmap back frees ours from the DC before it is deleted.
  DeleteObject(SelectObject(splash.memoryDc, splash.previousBitmap));
  DeleteDC(splash.memoryDc);
  splash = {};
}
