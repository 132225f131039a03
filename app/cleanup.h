#pragma once
// How the run's deletions (package/created_files.h deleteCreated) wait for a
// busy file or folder: within the run's budget, and once for the processes the
// setup program left running.
#include <windows.h>

#include "app/cleanup_rules.h"
#include "package/created_files.h"

// Processes the setup program started that are still running when it ends:
// the console host the system starts for a console program, a helper run from
// the workspace. They can hold the workspace or a file in it for a while after
// the setup program is gone, longer than a busy-file retry lasts on a slow or
// loaded machine; the first busy deletion waits for them, up to a bound.
class LingeringProcesses {
 public:
  static constexpr DWORD kMaxWaitMilliseconds = 20000;

  LingeringProcesses() = default;
  LingeringProcesses(const LingeringProcesses&) = delete;
  LingeringProcesses& operator=(const LingeringProcesses&) = delete;
  ~LingeringProcesses();

  // After the setup program has ended, while its handle is still open: its id
  // then names no other process, so a process whose parent id it is and which
  // started after it is its child.
  void collect(HANDLE setupProcess, DWORD setupProcessId);
  // Waits for all of them to end, only on the first call. True when it waited.
  bool awaitOnce();

 private:
  HANDLE handles_[MAXIMUM_WAIT_OBJECTS] = {};
  int count_ = 0;
  bool awaited_ = false;
};

// What the deletions of one run share: the budget, and a first pause that
// waits for the setup program's lingering processes instead of sleeping.
struct CleanupWaits : RemovalRetries {
  void pause(uint32_t milliseconds) override;
  LingeringProcesses lingering;
};
