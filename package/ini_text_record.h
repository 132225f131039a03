#pragma once
#include <cstdint>

// Values of an INI text record, read through a temporary INI file. UI thread
// only. open, getValue..., close.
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
  // The temporary INI file's full path while open, "" otherwise.
  const char* path() const { return path_; }

 private:
  char* buffer_ = nullptr;
  int32_t size_ = 0;
  char path_[260] = {};
};

// The temporary INI files of this process are named
// TEMP + "qelTemp_" + process id + "_" + a counter + ".ini".
constexpr const char* kIniTempPrefix = "qelTemp_";
