/*
 * Provides Win32 helpers for the UI tests. makeOwnerWindow gives a hidden tool-window popup whose
 * paints go to splashPaint, and stores this module's handle in the shared launcherInstance.
 * pumpMessages drains this thread's queue so pending paints run. The remaining helpers read a
 * window's text, read a child's parent-relative rectangle, and find a window among the calling
 * thread's own windows.
 */
#include "tests/win/ui_test_support.h"

#include <io.h>

#include "base/process_state.h"
#include "ui/splash.h"

namespace {

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    splashPaint(window);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND makeOwnerWindow() {
  launcherInstance = GetModuleHandleA(nullptr);
  WNDCLASSEXA cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = ownerProc;
  cls.hInstance = launcherInstance;
  cls.lpszClassName = "qelTestOwner";
  RegisterClassExA(&cls);  // a second call finds it registered
  return CreateWindowExA(WS_EX_TOOLWINDOW, "qelTestOwner", "qelStub", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                         launcherInstance, nullptr);
}

void pumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

std::string windowText(HWND window) {
  char text[512] = {};
  // Text longer than 511 characters is cut, and the zero fill keeps the result terminated even if
  // the call fails.
  GetWindowTextA(window, text, sizeof text);
  return text;
}

RECT childRect(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to parent
  // client coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND findOwnWindow(const char* windowClass) {
  struct Search {
    const char* windowClass;
    HWND found;
  } search{windowClass, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        // Returning TRUE moves on to the next window, and returning FALSE stops at the first class
        // match, so a later match is never seen.
        if (lstrcmpiA(name, s->windowClass) != 0) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}
