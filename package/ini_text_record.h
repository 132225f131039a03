#pragma once
#include <cstdint>

// Values of an INI text record, read through the temporary file ".\qelTemp_"
// in the current directory. UI thread only. open, getValue..., close.
class IniTextRecord {
 public:
  IniTextRecord() = default;
  ~IniTextRecord();
  IniTextRecord(const IniTextRecord&) = delete;
  IniTextRecord& operator=(const IniTextRecord&) = delete;

  bool open(const char* key);
  // The value, or "" when missing; valid until the next getValue.
  const char* getValue(const char* section, const char* key);
  void close();

 private:
  char* buffer_ = nullptr;
  int32_t size_ = 0;
  char path_[260] = {};
};
