#include "package/signature_step.h"

bool verifyEntrySignature(const char*, const uint8_t*, int32_t, HWND) { return false; }
