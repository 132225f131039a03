#pragma once
#include <windows.h>

// Loads a DLL by its full path in the system directory, never by name: on a
// system without SetDefaultDllDirectories (Windows 7 without its update) a
// name alone would find a planted copy beside the package first. Null when
// the name is not a plain file name or the file does not load.
HMODULE loadSystemLibrary(const char* fileName);
