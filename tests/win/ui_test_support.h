#pragma once
#include <windows.h>

#include <string>

// A hidden popup like the launcher's owner window: it paints the splash.
HWND makeOwnerWindow();
// Handles the queued messages of this thread (paints among them).
void pumpMessages();
std::string windowText(HWND window);
// The child's rectangle in its parent's client coordinates.
RECT childRect(HWND child);
// Whether the temporary INI file is in the current directory.
bool temporaryIniExists();
