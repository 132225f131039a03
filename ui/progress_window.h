#pragma once
#include <windows.h>
#include <cstdint>

// The progress window; UI thread only. Each returns the window or null, and
// does nothing while no window exists (state 1 creates it).
HWND progressSetState(int state);
HWND progressSetFile(const char* name);
HWND progressStepVerify();
HWND progressStepExtract(uint32_t perTenThousand);
HWND progressShow();
HWND progressHide();
HWND progressDestroy();
