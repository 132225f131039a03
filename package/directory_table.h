#pragma once
#include <cstdint>
#include "package/record_keys.h"

// Directories created for the package, index 0 first. Written by the
// installation sequence, read by extractFileEntry. Worker thread only.
struct DirectoryTable {
  int32_t count;
  char* paths[kMaxDirectories];
};
extern DirectoryTable directoryTable;
