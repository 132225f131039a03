#include "package/ini_text_record.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <share.h>

#include "package/record_store.h"

IniTextRecord::~IniTextRecord() { std::free(buffer_); }

bool IniTextRecord::open(const char* key) {
  const int32_t size = recordSize(key);
  if (size <= 0) return false;
  std::free(buffer_);
  buffer_ = static_cast<char*>(std::malloc(size_t(size)));
  size_ = size;
  if (buffer_ == nullptr || !readRecord(key, buffer_, size)) return false;
  // The worker changes the current directory; the full path is formed once.
  if (_fullpath(path_, ".\\qelTemp_", sizeof path_) == nullptr) return false;
  FILE* file = _fsopen(path_, "w", _SH_DENYRW);
  if (file == nullptr) return false;
  const size_t written = std::fwrite(buffer_, 1, size_t(size), file);
  std::fclose(file);
  if (written != size_t(size)) {
    _unlink(path_);
    return false;
  }
  return true;
}

const char* IniTextRecord::getValue(const char* section, const char* key) {
  // A value is never longer than the record itself.
  GetPrivateProfileStringA(section, key, "", buffer_, DWORD(size_), path_);
  return buffer_;
}

void IniTextRecord::close() { _unlink(path_); }
