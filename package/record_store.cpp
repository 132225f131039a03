#include "package/record_store.h"

#include <winternl.h>

#include <string>

#include "package/image_sections.h"
#include "package/record_format.h"

namespace {
// Resource names are stored upper-cased; only a to z change.
std::string upperCased(const char* text) {
  std::string upper(text);
  for (char& c : upper) c = asciiUpper(c);
  return upper;
}

// The launcher's own file, pinned for the run (pinPackageFile); invalid when
// it is not, and records are then read through the image.
HANDLE pinned = INVALID_HANDLE_VALUE;

using NtReadFileFn = LONG(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG, LARGE_INTEGER*, ULONG*);
using NtAreMappedFilesTheSameFn = LONG(NTAPI*)(void*, void*);

FARPROC ntdllFunction(const char* name) { return GetProcAddress(GetModuleHandleA("ntdll.dll"), name); }

}  // namespace

bool isRunningImage(HANDLE file) {
  const auto same =
      reinterpret_cast<NtAreMappedFilesTheSameFn>(reinterpret_cast<void*>(ntdllFunction("NtAreMappedFilesTheSame")));
  if (same == nullptr) return false;
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return false;
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 1);
  CloseHandle(section);
  if (view == nullptr) return false;
  const bool result = same(GetModuleHandleW(nullptr), view) == 0;
  UnmapViewOfFile(view);
  return result;
}

namespace {

// A read at an offset with no completion to report: through ReadFile with an
// OVERLAPPED, every read also cost a completion request to the Wine server.
bool readAt(uint64_t at, uint8_t* buffer, int32_t length, DWORD& got) {
  static const auto ntReadFile = reinterpret_cast<NtReadFileFn>(reinterpret_cast<void*>(ntdllFunction("NtReadFile")));
  if (ntReadFile != nullptr) {
    IO_STATUS_BLOCK status = {};
    LARGE_INTEGER offset;
    offset.QuadPart = LONGLONG(at);
    if (ntReadFile(pinned, nullptr, nullptr, nullptr, &status, buffer, ULONG(length), &offset, nullptr) < 0)
      return false;
    got = DWORD(status.Information);
    return true;
  }
  OVERLAPPED place = {};
  place.Offset = DWORD(at);
  place.OffsetHigh = DWORD(at >> 32);
  return ReadFile(pinned, buffer, DWORD(length), &got, &place) != FALSE;
}

bool fetchFromFile(void* offset, uint8_t* buffer, int32_t length) {
  uint64_t& at = *static_cast<uint64_t*>(offset);
  while (length > 0) {
    DWORD got = 0;
    if (!readAt(at, buffer, length, got) || got == 0) return false;
    at += got;
    buffer += got;
    length -= int32_t(got);
  }
  return true;
}

}  // namespace

LockedRecord::LockedRecord(const char* key) {
  HRSRC info = FindResourceExA(nullptr, kRecordType, upperCased(key).c_str(), 0);
  if (info == nullptr) return;
  handle_ = LoadResource(nullptr, info);
  if (handle_ == nullptr) return;
  data_ = LockResource(handle_);
  size_ = SizeofResource(nullptr, info);
}

LockedRecord::~LockedRecord() {
  if (handle_ != nullptr) FreeResource(handle_);
}

// Not even the header is read through the image: touching one byte of a
// mapped record makes the system map the pages around it into the process
// too, which made the peak memory grow with the number of entries.
RecordStream::RecordStream(const char* key) : record_(key) {
  if (record_.data() == nullptr) return;
  uint8_t header[kRecordHeaderSize];
  if (findRecordInFile() && fetchFromFile(&fileOffset_, header, kRecordHeaderSize))
    opened_ = reader_.begin(header, record_.size(), fetchFromFile, &fileOffset_);
  else
    opened_ = reader_.begin(record_.data(), record_.size());
}

// Finds the record in the launcher's own file; false leaves the stream on the
// mapped image.
bool RecordStream::findRecordInFile() {
  const auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
  const auto* start = static_cast<const uint8_t*>(record_.data());
  return image != nullptr && start >= image && record_.size() >= kRecordHeaderSize &&
         imageFileOffset(image, uint32_t(start - image), uint32_t(record_.size()), fileOffset_) &&
         pinned != INVALID_HANDLE_VALUE;
}

bool pinPackageFile() {
  if (pinned != INVALID_HANDLE_VALUE) return true;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  // Nobody may write, rename or delete it while the run holds it. The name
  // is only where to look: what is opened counts only when it is the file
  // the image came from (the package may have been swapped before this).
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (!isRunningImage(file)) {
    CloseHandle(file);
    return false;
  }
  pinned = file;
  return true;
}

HANDLE pinnedPackageFile() { return pinned; }

void releasePackageFile() {
  if (pinned != INVALID_HANDLE_VALUE) CloseHandle(pinned);
  pinned = INVALID_HANDLE_VALUE;
}

int32_t recordSize(const char* key) {
  LockedRecord record(key);
  if (record.data() == nullptr) return 0;
  return recordDeclaredSize(record.data(), record.size());
}

bool readRecord(const char* key, void* buffer, int32_t capacity) {
  LockedRecord record(key);
  if (record.data() == nullptr) return false;
  return decodeRecord(record.data(), record.size(), buffer, capacity);
}

namespace {

struct SuffixSearch {
  std::string suffix;
  bool found = false;
};

BOOL CALLBACK matchSuffix(HMODULE, LPCSTR, LPSTR name, LONG_PTR context) {
  auto* search = reinterpret_cast<SuffixSearch*>(context);
  if (IS_INTRESOURCE(name)) return TRUE;
  const std::string upper = upperCased(name);
  const size_t n = search->suffix.size();
  search->found = upper.size() >= n && upper.compare(upper.size() - n, n, search->suffix) == 0;
  return search->found ? FALSE : TRUE;
}
}  // namespace

bool recordExists(const char* key) {
  return FindResourceExA(nullptr, kRecordType, upperCased(key).c_str(), 0) != nullptr;
}

bool anyRecordKeyEndsWith(const char* suffix) {
  SuffixSearch search;
  search.suffix = upperCased(suffix);
  EnumResourceNamesA(nullptr, kRecordType, matchSuffix, reinterpret_cast<LONG_PTR>(&search));
  return search.found;
}

bool readRecordChunk(void* stream, uint8_t* buffer, int32_t length) {
  return static_cast<RecordStream*>(stream)->read(buffer, length);
}
