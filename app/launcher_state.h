#pragma once
#include <windows.h>
#include <atomic>

// Written by the UI thread only; launcherInstance and splashClassAtom before the
// worker thread exists.
extern HINSTANCE launcherInstance;
extern ATOM splashClassAtom;
// The owner window while the splash is shown, else null. The worker polls it.
extern std::atomic<HWND> splashWindow;
// Set by the UI thread when splashShow could not show the image, so that the
// worker's wait for the splash ends.
extern std::atomic<bool> splashUnavailable;
// Set by the worker before CMD_FINISH 0 when the package asks for the setup
// program's own exit code: the process then exits with it.
extern std::atomic<bool> setupExitCodePassed;
extern std::atomic<DWORD> setupExitCode;
