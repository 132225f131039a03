#pragma once
#include <windows.h>

#include "base/error_codes.h"

// Six word-sized fields in this order; lives in startLauncher's frame until the
// worker signals startEvent.
struct StartParameters {
  HWND ownerWindow;
  HINSTANCE instance;
  HANDLE startEvent;
  unsigned threadId;
  HANDLE threadHandle;
  char* commandLine;
};

bool startLauncher(HINSTANCE instance, char* commandLine);
LRESULT CALLBACK ownerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void finishRun(HWND ownerWindow, ErrorCode errorCode);
// The process exit code for a run that ended with errorCode: only a run that
// ended normally hands on the setup program's code.
DWORD processExitCode(ErrorCode errorCode);
// The worker thread's entry.
unsigned __stdcall runInstallation(void* startParameters);
