#pragma once
#include <windows.h>

// Writes the file entry of record `key` into the current directory, reporting
// to ownerWindow. Returns the written path (malloc'ed, caller frees) or null.
char* extractFileEntry(const char* key, HWND ownerWindow);
