#pragma once

// Writes the splash image as a 24-bit BMP file; worker thread.
bool exportSplash(const char* fileName);
