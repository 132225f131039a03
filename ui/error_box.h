#pragma once
#include <windows.h>
#include <cstdint>

#include "base/error_codes.h"

// The package's text for a code (malloc'ed, caller frees), or null.
char* lookupErrorText(int32_t code);
// Beeps and shows the modal box when the package has a text for the code.
void showErrorBox(HWND ownerWindow, ErrorCode code);
