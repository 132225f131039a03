// The demo's setup program: says what it found in its workspace. In silent
// mode it only exits.
#include <windows.h>

#include <cstring>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  // /SILENT anywhere in the command line, even inside a longer word, exits before any window
  // appears.
  if (std::strstr(commandLine, "/SILENT") != nullptr) return 0;
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string text = "The qelstub demo ran its setup program in\n";
  text += cwd;
  text += "\n\nIt received: ";
  text += commandLine;
  text += "\n\nFiles unpacked for it:\n";
  WIN32_FIND_DATAA found;
  // First the workspace's own files, then those in docs; a pattern that matches nothing is
  // skipped.
  for (const char* pattern : {"*", "docs\\*"}) {
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      text += "  ";
      // Only the second pattern starts with 'd', so only its names get the folder prefix.
      if (pattern[0] == 'd') text += "docs\\";
      text += found.cFileName;
      text += "\n";
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  MessageBoxA(nullptr, text.c_str(), "qelstub demo", MB_OK | MB_ICONINFORMATION);
  return 0;
}
