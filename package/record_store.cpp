#include "package/record_store.h"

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

// Smaller records are read from the mapped image: one open of the package
// file costs more than their few pages.
constexpr size_t kFileBackedFrom = 64 * 1024;

bool fetchFromFile(void* file, uint8_t* buffer, int32_t length) {
  while (length > 0) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(file), buffer, DWORD(length), &got, nullptr) || got == 0) return false;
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

RecordStream::RecordStream(const char* key) : record_(key) {
  if (record_.data() == nullptr) return;
  if (record_.size() >= kFileBackedFrom && openPackageFile())
    opened_ = reader_.begin(record_.data(), record_.size(), fetchFromFile, file_);
  else
    opened_ = reader_.begin(record_.data(), record_.size());
}

RecordStream::~RecordStream() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

// Opens the launcher's own file at the record's payload; false leaves the
// stream on the mapped image.
bool RecordStream::openPackageFile() {
  const auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
  const auto* payload = static_cast<const uint8_t*>(record_.data()) + kRecordHeaderSize;
  uint64_t offset = 0;
  if (image == nullptr || payload < image ||
      !imageFileOffset(image, uint32_t(payload - image), uint32_t(record_.size() - kRecordHeaderSize), offset))
    return false;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  if (SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return true;
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  return false;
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
