#include "package/file_entry.h"

#include <cstdio>
#include <cstring>

#include "package/record_format.h"

int32_t fileEntryHeadLength(const uint8_t* first, int32_t size) {
  if (size < 9) return 0;
  const int32_t nameOffset = first[8] == 0 ? 13 : 8;
  if (size < nameOffset + 1) return 0;
  const int32_t nameLength = readLe32(first);
  const int64_t nameEnd = int64_t(nameOffset) + nameLength;
  if (nameLength < 2 || nameEnd > size) return 0;
  return int32_t(nameEnd);
}

bool parseFileEntryHead(const uint8_t* head, int32_t size, FileEntryView& out) {
  const int32_t nameEnd = fileEntryHeadLength(head, size);
  if (nameEnd == 0) return false;
  FileEntryView view{};
  view.nameLength = readLe32(head);
  view.dataSize = readLe32(head + 4);
  view.indexed = head[8] == 0;
  if (view.indexed) view.directoryIndex = readLe32(head + 9);
  // A negative dataSize is let through: extraction creates and deletes the
  // file, as the launcher always has. Only data past the entry is refused.
  if (view.dataSize > 0 && int64_t(nameEnd) + view.dataSize > size) return false;
  view.name = reinterpret_cast<const char*>(head + nameEnd - view.nameLength);
  if (view.name[0] == '\0' || std::memchr(view.name, '\0', size_t(view.nameLength)) == nullptr) return false;
  out = view;
  return true;
}

bool parseFileEntry(const uint8_t* entry, int32_t size, FileEntryView& out) {
  FileEntryView view;
  if (!parseFileEntryHead(entry, size, view)) return false;
  view.data = entry + fileEntryHeadLength(entry, size);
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
