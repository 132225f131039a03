#include "package/ini_text_record.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "package/record_store.h"
#include "package/temp_path.h"

namespace {

// Creates a file of its own in TEMP and writes the text into it. Never in the
// start folder (read-only media, a user's own file of the same name), and
// never through something planted at the name: CREATE_NEW fails on any
// existing name, a link included. TEMP in the form the workspace uses:
// GetTempPathA names no folder when TEMP is outside the ANSI code page.
bool writeNewTemporaryFile(char* path, size_t capacity, const char* text, int32_t size) {
  char directory[MAX_PATH];
  if (!tempPathForRun(directory, sizeof directory)) return false;
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int length = std::snprintf(path, capacity, "%s%s%lu_%ld.ini", directory, kIniTempPrefix,
                                     GetCurrentProcessId(), InterlockedIncrement(&counter));
    if (length <= 0 || size_t(length) >= capacity) break;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    DWORD written = 0;
    const bool complete = WriteFile(file, text, DWORD(size), &written, nullptr) && written == DWORD(size);
    CloseHandle(file);
    if (complete) return true;
    DeleteFileA(path);
    break;
  }
  path[0] = '\0';
  return false;
}

}  // namespace

IniTextRecord::~IniTextRecord() {
  close();
  std::free(buffer_);
}

bool IniTextRecord::open(const char* key) {
  close();
  const int32_t size = recordSize(key);
  if (size <= 0) return false;
  std::free(buffer_);
  buffer_ = static_cast<char*>(std::malloc(size_t(size)));
  size_ = size;
  if (buffer_ == nullptr || !readRecord(key, buffer_, size)) return false;
  // The full path is formed once: the worker changes the current directory.
  return writeNewTemporaryFile(path_, sizeof path_, buffer_, size);
}

const char* IniTextRecord::getValue(const char* section, const char* key) {
  // A value is never longer than the record itself.
  GetPrivateProfileStringA(section, key, "", buffer_, DWORD(size_), path_);
  return buffer_;
}

void IniTextRecord::close() {
  if (path_[0] != '\0') DeleteFileA(path_);
  path_[0] = '\0';
}
