/*
 * Joins the system directory and a bare file name into one full path and loads the DLL from there,
 * or returns null.
 */
#include "base/system_library.h"

#include <cstdio>
#include <cstring>

HMODULE loadSystemLibrary(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0' || std::strpbrk(fileName, "\\/:") != nullptr) return nullptr;
  char path[MAX_PATH];
  const UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const int length = std::snprintf(path + n, sizeof path - n, "\\%s", fileName);
  // A cut-off path would name some other file, so truncation is refused.
  if (length <= 0 || size_t(length) >= sizeof path - n) return nullptr;
  return LoadLibraryA(path);
}
