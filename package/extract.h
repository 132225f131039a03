#pragma once
#include <windows.h>

// Set once by the installation sequence before the data files: write them
// through the crypto module's encrypting output.
extern bool encryptOutput;

// Writes the file entry of record `key` into the current directory, reporting
// to ownerWindow. Returns the written path (malloc'ed, caller frees) or null.
char* extractFileEntry(const char* key, HWND ownerWindow);
