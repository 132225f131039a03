#pragma once
#include <windows.h>
#include <cstdint>

// Verifies the entry of record `key` (all `size` bytes) against the record
// key+"Signature". True only when that record exists and verifies. Runs only
// while the crypto module is loaded.
bool verifyEntrySignature(const char* key, const uint8_t* entry, int32_t size, HWND ownerWindow);
