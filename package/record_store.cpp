#include "package/record_store.h"

#include <windows.h>

#include <string>

#include "package/record_format.h"

namespace {

// Finds, loads and locks a record; FreeResource once loaded, on every exit.
class LockedRecord {
 public:
  explicit LockedRecord(const char* key) {
    std::string name(key);
    for (char& c : name) c = asciiUpper(c);
    HRSRC info = FindResourceExA(nullptr, kRecordType, name.c_str(), 0);
    if (info == nullptr) return;
    handle_ = LoadResource(nullptr, info);
    if (handle_ == nullptr) return;
    data_ = LockResource(handle_);
    size_ = SizeofResource(nullptr, info);
  }
  ~LockedRecord() {
    if (handle_ != nullptr) FreeResource(handle_);
  }
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;

  const void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  HGLOBAL handle_ = nullptr;
  const void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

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
