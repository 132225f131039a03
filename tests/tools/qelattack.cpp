// A local attacker of the same user, as a Windows process (so that the
// sharing rules of the files it goes for apply to it): replaces a file of
// the package's workspace with its own the moment it can.
//   qelattack replace TEMP NAME SOURCE UNTIL RESULT
//   qelattack swap-package TEMP PACKAGE SOURCE UNTIL RESULT
// From when a workspace appears in TEMP until the file UNTIL exists (or a
// minute has passed), copies SOURCE over the workspace's NAME, again and
// again, and stops at the first copy that succeeds. RESULT records the
// attempts that failed and whether one succeeded. swap-package does the same
// to the running package itself: it moves PACKAGE aside and puts SOURCE at
// its name, as a user's other process could while the package runs.
#include <windows.h>

#include <string>

#include "tests/tools/json_out.h"

namespace {

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string findWorkspace(const std::string& temp) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((temp + "\\_qelTemp*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return "";
  FindClose(search);
  return temp + "\\" + found.cFileName;
}

}  // namespace

int swapPackage(const std::string& temp, const std::string& package, const std::string& source,
                const std::string& until, const std::string& result) {
  const ULONGLONG end = GetTickCount64() + 60000;
  unsigned long failed = 0;
  bool swapped = false;
  while (!swapped && !exists(until) && GetTickCount64() < end) {
    if (!findWorkspace(temp).empty()) {
      if (MoveFileExA(package.c_str(), (package + ".old").c_str(), 0)) {
        swapped = CopyFileA(source.c_str(), package.c_str(), FALSE) != FALSE;
      } else {
        ++failed;
      }
    }
    Sleep(1);
  }
  writeTextFile(result, "{\"failed_attempts\":" + std::to_string(failed) +
                            ",\"replaced\":" + (swapped ? "true" : "false") + "}\n");
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "swap-package")
    return swapPackage(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (argc != 7 || std::string(argv[1]) != "replace") return 2;
  const std::string temp = argv[2], name = argv[3], source = argv[4], until = argv[5], result = argv[6];
  const ULONGLONG end = GetTickCount64() + 60000;
  unsigned long failed = 0;
  bool replaced = false;
  std::string target;
  while (!replaced && !exists(until) && GetTickCount64() < end) {
    if (target.empty()) {
      const std::string workspace = findWorkspace(temp);
      if (!workspace.empty()) target = workspace + "\\" + name;
    }
    if (!target.empty() && exists(target)) {
      if (CopyFileA(source.c_str(), target.c_str(), FALSE))
        replaced = true;
      else
        ++failed;
    }
    Sleep(1);
  }
  writeTextFile(result, "{\"failed_attempts\":" + std::to_string(failed) +
                            ",\"replaced\":" + (replaced ? "true" : "false") + "}\n");
  return 0;
}
