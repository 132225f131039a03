#include "package/encrypted_output.h"

bool writeEncryptedFile(const char*, const uint8_t*, int32_t, HWND) { return false; }
