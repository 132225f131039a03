#pragma once
#include <windows.h>

#include <cstdint>

#include "package/file_entry.h"

// What became of one entry, for the run's log: never its contents.
struct EntryReport {
  char name[kPathCapacity] = {};     // the path written, or the entry's name once read
  int32_t dataSize = -1;             // -1 until the head has been read
  bool verified = false;             // its signature was checked and holds
  bool encrypted = false;            // written through the crypto module's output
  const char* failedStep = nullptr;  // what failed, or null
  DWORD error = 0;                   // the Windows error of that step; 0 when none applies
};

// Writes the file entry of record `key` into the current directory, reporting
// to ownerWindow. Returns the written path (malloc'ed, caller frees) or null;
// `report`, when given, says what happened.
char* extractFileEntry(const char* key, HWND ownerWindow, EntryReport* report = nullptr);
