#pragma once
// Where the temporary INI files of this process could be: TEMP (named with
// this process id, so that test programs running side by side do not see
// each other's) and, as the launcher once put it, the current directory.
#include <windows.h>

#include <string>
#include <vector>

#include "package/ini_text_record.h"

inline std::vector<std::string> filesMatching(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

inline std::string temporaryDirectory() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  return temp;
}

// This process's temporary INI files in TEMP.
inline std::vector<std::string> temporaryIniFiles() {
  return filesMatching(temporaryDirectory() + kIniTempPrefix + std::to_string(GetCurrentProcessId()) + "_*");
}

inline bool temporaryIniExists() {
  return !temporaryIniFiles().empty() || !filesMatching(std::string(".\\") + kIniTempPrefix + "*").empty();
}
