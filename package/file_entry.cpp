#include "package/file_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package/record_format.h"

int32_t fileEntryHeadLength(const uint8_t* first, int32_t size) {
  if (size < 9) return 0;
  const int32_t nameOffset = first[8] == 0 ? 13 : 8;
  if (size < nameOffset + 1) return 0;
  const int32_t nameLength = readLe32(first);
  const int64_t nameEnd = int64_t(nameOffset) + nameLength;
  // A few deflated bytes can claim a name of 2 GiB; no name longer than a
  // path can be used, so none is read.
  if (nameLength < 2 || nameLength > kMaxNameAreaLength || nameEnd > size) return 0;
  return int32_t(nameEnd);
}

uint8_t* readFileEntryHead(EntryBytes read, void* context, int32_t size, int32_t& headLength) {
  uint8_t lead[kFileEntryLeadLength];
  if (size < kFileEntryLeadLength || !read(context, lead, kFileEntryLeadLength)) return nullptr;
  const int32_t length = fileEntryHeadLength(lead, size);
  if (length == 0) return nullptr;
  auto* head = static_cast<uint8_t*>(std::malloc(size_t(length)));
  if (head == nullptr) return nullptr;
  std::memcpy(head, lead, kFileEntryLeadLength);
  if (!read(context, head + kFileEntryLeadLength, length - kFileEntryLeadLength)) {
    std::free(head);
    return nullptr;
  }
  headLength = length;
  return head;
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

namespace {

// Windows opens a device, not a file, for these names in any folder, with
// any extension and any case: "nul.txt" and "Com1 .log" are devices too.
bool isDeviceName(const char* component, size_t length) {
  size_t stem = 0;  // up to the first dot, without the blanks Windows strips
  while (stem < length && component[stem] != '.') ++stem;
  while (stem > 0 && component[stem - 1] == ' ') --stem;
  char name[8] = {};
  if (stem < 3 || stem >= sizeof name) return false;
  for (size_t i = 0; i < stem; ++i) name[i] = asciiUpper(component[i]);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : kDevices) {
    if (std::strcmp(name, device) == 0) return true;
  }
  // COM0..COM9 and LPT0..LPT9, and the superscript digits 1, 2, 3 of the
  // Western code page, which Windows treats as digits here.
  const auto digit = static_cast<unsigned char>(name[3]);
  const bool numbered = (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  return stem == 4 && numbered && (std::strncmp(name, "COM", 3) == 0 || std::strncmp(name, "LPT", 3) == 0);
}

// "..", and what Windows turns into it or into nothing by stripping trailing
// dots and blanks ("...", ". .").
bool climbsOrVanishes(const char* component, size_t length) {
  size_t dots = 0;
  for (size_t i = 0; i < length; ++i) {
    if (component[i] == '.')
      ++dots;
    else if (component[i] != ' ')
      return false;
  }
  return dots >= 2;
}

}  // namespace

bool isSafeRelativePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (path[0] == '\\' || path[0] == '/') return false;  // root or UNC
  if (std::strchr(path, ':') != nullptr) return false;  // drive or stream
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      const size_t length = size_t(p - component);
      if (climbsOrVanishes(component, length) || isDeviceName(component, length)) return false;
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
