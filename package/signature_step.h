#pragma once
#include <windows.h>
#include <cstdint>

#include "package/extract_io.h"

// Verifies the entry of record `key` (all `size` bytes, read from the source
// in chunks) against the record key+"Signature". True only when that record
// exists and verifies. Runs only while the crypto module is loaded.
bool verifyEntrySignature(const char* key, ChunkSource entry, void* entryContext, int32_t size, HWND ownerWindow);
