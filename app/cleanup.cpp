/*
 * Finds the processes the setup program left running and lets the run's deletions wait for them
 * once. collect runs after the setup process has ended and keeps a handle to each child started
 * after it. awaitOnce waits on all of them, bounded by kMaxWaitMilliseconds. CleanupWaits::pause
 * spends its first pause on that wait and sleeps for every later one.
 */
#include "app/cleanup.h"

#include <tlhelp32.h>

#include "package/created_files.h"

namespace {

bool startedBefore(HANDLE process, const FILETIME& moment) {
  FILETIME created, exited, kernel, user;
  // Unreadable times count as earlier, so such a process is skipped.
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return true;
  return CompareFileTime(&created, &moment) < 0;
}

}  // namespace

LingeringProcesses::~LingeringProcesses() {
  for (int i = 0; i < count_; ++i) CloseHandle(handles_[i]);
}

void LingeringProcesses::collect(HANDLE setupProcess, DWORD setupProcessId) {
  FILETIME setupCreated, exited, kernel, user;
  if (!GetProcessTimes(setupProcess, &setupCreated, &exited, &kernel, &user)) return;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  // The cap keeps the handle array within what WaitForMultipleObjects accepts.
  for (BOOL more = Process32First(snapshot, &entry); more && count_ < MAXIMUM_WAIT_OBJECTS;
       more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID != setupProcessId || entry.th32ProcessID == setupProcessId) continue;
    // PROCESS_QUERY_LIMITED_INFORMATION reaches an elevated child; Windows XP
    // knows only the full right.
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (child == nullptr) child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
    if (child == nullptr) continue;
    // A parent id left over from an earlier process with the same id.
    if (startedBefore(child, setupCreated)) {
      CloseHandle(child);
      continue;
    }
    handles_[count_++] = child;
  }
  CloseHandle(snapshot);
}

bool LingeringProcesses::awaitOnce() {
  if (awaited_ || count_ == 0) return false;
  awaited_ = true;
  // The result is not checked: after a timeout the retries simply go on.
  WaitForMultipleObjects(DWORD(count_), handles_, TRUE, kMaxWaitMilliseconds);
  return true;
}

void CleanupWaits::pause(uint32_t milliseconds) {
  if (!lingering.awaitOnce()) Sleep(milliseconds);
}
