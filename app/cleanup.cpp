#include "app/cleanup.h"

#include <windows.h>

#include "package/created_files.h"

namespace {
void pause(uint32_t ms) { Sleep(ms); }
}  // namespace

bool deleteRunFile(const char* path, RetryBudget& budget) {
  return removeWithRetries([path] { return removeCreated(path, false); }, budget, pause);
}

bool removeRunDirectory(const char* path, RetryBudget& budget) {
  return removeWithRetries([path] { return removeCreated(path, true); }, budget, pause);
}
