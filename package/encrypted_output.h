#pragma once
#include <windows.h>
#include <cstdint>

// Writes data through the crypto module's IEncryptOutput into path, with the
// same chunking and progress as a plain file. True when all bytes went out;
// on failure the file is deleted.
bool writeEncryptedFile(const char* path, const uint8_t* data, int32_t dataSize, HWND ownerWindow);
