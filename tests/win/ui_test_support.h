#pragma once
#include <windows.h>

#include <string>

#include "tests/win/temporary_ini.h"

// A hidden popup like the launcher's owner window: it paints the splash.
HWND makeOwnerWindow();
// Handles the queued messages of this thread (paints among them).
void pumpMessages();
std::string windowText(HWND window);
// The child's rectangle in its parent's client coordinates.
RECT childRect(HWND child);
// This thread's top-level window of a class, or null. Other test programs run
// on the same display at the same time: FindWindow would see theirs.
HWND findOwnWindow(const char* windowClass);
