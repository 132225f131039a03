#include "trust/verification.h"

#include "app/error_codes.h"
#include "package/record_keys.h"
#include "package/record_store.h"

HMODULE cryptoModule = nullptr;

int setupVerification(HWND) {
  // No crypto module support yet: a signed package cannot be honoured.
  return recordSize(QEL_KEY_EXECUTABLE_SIGNATURE) != 0 ? ERR_SIGNATURE_NO_MODULE : ERR_NONE;
}

void teardownVerification() {}
