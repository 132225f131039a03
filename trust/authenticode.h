#pragma once

// When the package asks for it, verifies the launcher's own Authenticode
// signature. 0 to go on, ERR_AUTHENTICODE when it does not verify.
int checkAuthenticode();
