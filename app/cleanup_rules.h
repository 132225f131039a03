#pragma once
// Platform-free rules of the run's workspace and cleanup; no Win32 here.
#include <cstdint>

#include "package/removal.h"

// The drive number of an absolute "X:..." path ('A' is 1), or 0 when the path
// names no drive (a UNC path "\\server\share\...", a relative path).
int driveNumberOf(const char* path);
