#pragma once
#include <windows.h>

// True when the package has a splash image (any thread).
bool splashExists();
// UI thread only.
void splashShow(HWND ownerWindow);
void splashHide(HWND ownerWindow);
void splashPaint(HWND ownerWindow);
void splashRelease();

// A decoded splash image: a bitmap compatible with the device context it was
// decoded for. x and y are -1, meaning centred on the screen.
struct SplashImage {
  HBITMAP bitmap;
  int x, y;
  int width, height;
};

// Decodes "qelSplashScreen"; false leaves image unchanged.
bool decodeSplash(HDC dc, SplashImage* image);
// The same from any record holding a JPEG file.
bool decodeSplashRecord(HDC dc, const char* key, SplashImage* image);
