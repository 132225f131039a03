#pragma once

#include "base/error_codes.h"

// True when the package asks for the check ("qelCheckAuthenticode" not 0).
bool authenticodeRequested();
// When the package asks for it, verifies the launcher's own Authenticode
// signature. 0 to go on, ERR_AUTHENTICODE when it does not verify. Without
// dialogs the system decides alone, as for an unattended run.
ErrorCode checkAuthenticode(bool dialogs = true);
