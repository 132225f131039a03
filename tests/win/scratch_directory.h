#pragma once
// A fresh directory under TEMP, made current for one test. leave() goes back
// and removes it; it fails when the test left anything inside.
#include <windows.h>

#include <string>

class ScratchDirectory {
 public:
  bool enter(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + name + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
    GetCurrentDirectoryA(MAX_PATH, previous_);
    return SetCurrentDirectoryA(path_.c_str()) != 0;
  }
  bool leave() {
    SetCurrentDirectoryA(previous_);
    return RemoveDirectoryA(path_.c_str()) != 0;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  char previous_[MAX_PATH] = {};
};
