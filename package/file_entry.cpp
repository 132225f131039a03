#include "package/file_entry.h"

#include <cstdio>
#include <cstring>

#include "package/record_format.h"

bool parseFileEntry(const uint8_t* entry, int32_t size, FileEntryView& out) {
  if (size < 9) return false;
  FileEntryView view{};
  view.nameLength = readLe32(entry);
  view.dataSize = readLe32(entry + 4);
  int32_t nameOffset = 8;
  if (entry[8] == 0) {
    if (size < 14) return false;
    view.indexed = true;
    view.directoryIndex = readLe32(entry + 9);
    nameOffset = 13;
  }
  const int64_t nameEnd = int64_t(nameOffset) + view.nameLength;
  if (view.nameLength < 2 || nameEnd > size) return false;
  // A negative dataSize is let through: extraction creates and deletes the
  // file, as the launcher always has. Only data past the entry is refused.
  if (view.dataSize > 0 && nameEnd + view.dataSize > size) return false;
  view.name = reinterpret_cast<const char*>(entry + nameOffset);
  if (view.name[0] == '\0' || std::memchr(view.name, '\0', size_t(view.nameLength)) == nullptr) return false;
  view.data = entry + nameEnd;
  out = view;
  return true;
}

bool isSafeRelativePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (path[0] == '\\' || path[0] == '/') return false;  // root or UNC
  if (std::strchr(path, ':') != nullptr) return false;  // drive or stream
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      const size_t length = size_t(p - component);
      if (length == 2 && component[0] == '.' && component[1] == '.') return false;
      if (*p == '\0') break;
      component = p + 1;
    }
  }
  return true;
}

bool joinEntryPath(char* out, const char* directory, const char* name) {
  const int n = std::snprintf(out, kPathCapacity, "%s\\%s", directory, name);
  return n >= 0 && n < kPathCapacity;
}

uint32_t perTenThousand(int32_t written, int32_t total) {
  const uint64_t product = uint64_t(int64_t(written) * 10000);
  return uint32_t(product / uint64_t(int64_t(total)));
}
