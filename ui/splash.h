#pragma once
#include <windows.h>

// True when the package has a splash image (any thread).
bool splashExists();
// UI thread only.
void splashShow(HWND ownerWindow);
void splashHide(HWND ownerWindow);
void splashPaint(HWND ownerWindow);
void splashRelease();
