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

// One handle on the launcher's own file serves every stream of the run:
// opening it for each record cost a round trip through the system each time.
// Each stream reads at its own offset, so streams may overlap. Kept until the
// process ends; it shares everything, as the image's own mapping does.
HANDLE packageFile() {
  static const HANDLE file = [] {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return INVALID_HANDLE_VALUE;
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }();
  return file;
}

bool fetchFromFile(void* offset, uint8_t* buffer, int32_t length) {
  uint64_t& at = *static_cast<uint64_t*>(offset);
  while (length > 0) {
    OVERLAPPED place = {};
    place.Offset = DWORD(at);
    place.OffsetHigh = DWORD(at >> 32);
    DWORD got = 0;
    if (!ReadFile(packageFile(), buffer, DWORD(length), &got, &place) || got == 0) return false;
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
         packageFile() != INVALID_HANDLE_VALUE;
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
