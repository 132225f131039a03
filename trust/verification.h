#pragma once
#include <windows.h>

#include "base/error_codes.h"

// With the workspace current: extracts, loads and sets up the crypto module
// when the package has one. 0, or 7..14 with everything released again.
ErrorCode setupVerification(HWND ownerWindow);
// Empties the holders, unloads the module and deletes its file.
void teardownVerification();
