#include "app/launcher.h"
#include "base/commands.h"
#include "base/process_state.h"
#include "ui/error_box.h"
#include "ui/progress_window.h"
#include "ui/splash.h"

LRESULT CALLBACK ownerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    splashPaint(window);
    return 0;
  }
  // A close request (Alt+F4, taskkill, a deployment tool) would destroy the
  // window that CMD_FINISH is posted to, and the process would never end:
  // the run ends the window itself.
  if (message == WM_CLOSE) return 0;
  // Commands have a high word of 0; a control notification must not pass.
  if (message == WM_COMMAND && HIWORD(wParam) == 0) {
    switch (LOWORD(wParam)) {
      case CMD_SHOW_SPLASH:
        if (lParam == 0) splashShow(window);
        return 0;
      case CMD_HIDE_SPLASH:
        splashHide(window);
        return 0;
      case CMD_SET_STATE:
        progressSetState(int(lParam));
        return 0;
      case CMD_SET_FILE:
        progressSetFile(reinterpret_cast<const char*>(lParam));
        return 0;
      case CMD_STEP_VERIFY:
        progressStepVerify();
        return 0;
      case CMD_STEP_EXTRACT:
        progressStepExtract(uint32_t(lParam));
        return 0;
      case CMD_FINISH:
        finishRun(window, ErrorCode(lParam));
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

DWORD processExitCode(ErrorCode errorCode) {
  return errorCode == 0 && setupExitCodePassed.load() ? setupExitCode.load() : DWORD(errorCode);
}

void finishRun(HWND ownerWindow, ErrorCode errorCode) {
  if (!errorBoxSuppressed.load()) showErrorBox(ownerWindow, errorCode);
  progressDestroy();
  splashWindow = nullptr;
  DestroyWindow(ownerWindow);
  PostQuitMessage(int(processExitCode(errorCode)));
  splashRelease();
}
