#pragma once
#include <windows.h>
#include <cstdint>

#include "package/extract_io.h"

// Writes dataSize bytes from the source through the crypto module's
// IEncryptOutput into path, with the same chunking and progress as a plain
// file. True when all bytes went out and the last release completed the
// file, which is then remembered as the run's (package/created_files.h). On
// failure the file the module made is deleted as the run's files are.
bool writeEncryptedFile(const char* path, ChunkSource source, void* sourceContext, int32_t dataSize, HWND ownerWindow);
