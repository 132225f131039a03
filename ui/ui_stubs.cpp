// Placeholders until the user interface exists: no splash, no progress
// window, no error box, no export.
#include "ui/error_box.h"
#include "ui/progress_window.h"
#include "ui/splash.h"
#include "ui/splash_export.h"

bool splashExists() { return false; }
void splashShow(HWND) {}
void splashHide(HWND) {}
void splashPaint(HWND window) {
  PAINTSTRUCT ps;
  BeginPaint(window, &ps);
  EndPaint(window, &ps);
}
void splashRelease() {}
HWND progressSetState(int) { return nullptr; }
HWND progressSetFile(const char*) { return nullptr; }
HWND progressStepVerify() { return nullptr; }
HWND progressStepExtract(uint32_t) { return nullptr; }
HWND progressShow() { return nullptr; }
HWND progressHide() { return nullptr; }
HWND progressDestroy() { return nullptr; }
char* lookupErrorText(int32_t) { return nullptr; }
void showErrorBox(HWND, int32_t) {}
bool exportSplash(const char*) { return false; }
