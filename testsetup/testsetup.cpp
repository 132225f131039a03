// The setup program of the test packages. Reports what it was given and what
// it finds, then exits with the code it is told to.
//   env QEL_SETUP_REPORT  where to write the JSON report
//   --exit N              exit code (default 0)
//   --leave NAME          create NAME in the current directory and leave it
//   --copy FILE DEST      copy FILE (e.g. an exported bitmap) to DEST
//   --sleep MS            wait before exiting
//   --linger MS           start a copy of this program that stays MS in the
//                         current directory after this one has exited, as a
//                         helper run from the workspace does
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/json_out.h"

namespace {

std::string sha256OfFile(const std::string& path) {
  std::string hex;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "unreadable";
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
      BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    std::vector<unsigned char> buffer(1 << 16);
    DWORD got = 0;
    while (ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0) {
      BCryptHashData(hash, buffer.data(), got, 0);
    }
    unsigned char digest[32];
    if (BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
      for (unsigned char b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
      }
    }
  }
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  CloseHandle(file);
  return hex;
}

bool elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool yes =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
  CloseHandle(token);
  return yes;
}

void walk(const std::string& dir, const std::string& prefix, std::string& files, std::string& dirs) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix.empty() ? name : prefix + "\\" + name;
    const std::string full = dir + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!dirs.empty()) dirs += ",";
      dirs += jsonString(rel);
      walk(full, rel, files, dirs);
    } else {
      if (!files.empty()) files += ",";
      const unsigned long long size = (unsigned long long)found.nFileSizeHigh << 32 | found.nFileSizeLow;
      files += "{\"path\":" + jsonString(rel) + ",\"size\":" + std::to_string(size) +
               ",\"sha256\":" + jsonString(sha256OfFile(full)) + "}";
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long startedMs = systemMilliseconds();
  int exitCode = 0;
  DWORD sleepMs = 0;
  DWORD lingerMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--exit" && i + 1 < argc)
      exitCode = std::atoi(argv[++i]);
    else if (arg == "--sleep" && i + 1 < argc)
      sleepMs = DWORD(std::atoi(argv[++i]));
    else if (arg == "--linger" && i + 1 < argc)
      lingerMs = DWORD(std::atoi(argv[++i]));
    else if (arg == "--leave" && i + 1 < argc)
      writeTextFile(argv[++i], "left behind\n");
    else if (arg == "--copy" && i + 2 < argc) {
      CopyFileA(argv[i + 1], argv[i + 2], FALSE);
      i += 2;
    }
  }

  char report[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableA("QEL_SETUP_REPORT", report, sizeof report);
  if (n > 0 && n < sizeof report) {
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string files, dirs;
    walk(cwd, "", files, dirs);
    std::string json = "{\"command_line\":" + jsonString(GetCommandLineA()) + ",\"cwd\":" + jsonString(cwd) +
                       ",\"temp\":" + jsonString(temp) + ",\"started_ms\":" + std::to_string(startedMs) +
                       ",\"elevated\":" + (elevated() ? "true" : "false") + ",\"files\":[" + files + "],\"dirs\":[" +
                       dirs + "]}\n";
    writeTextFile(report, json);
  }
  if (lingerMs) {
    // The copy writes no report of its own.
    SetEnvironmentVariableA("QEL_SETUP_REPORT", nullptr);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = "\"" + std::string(self) + "\" --sleep " + std::to_string(lingerMs);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  if (sleepMs) Sleep(sleepMs);
  return exitCode;
}
