#pragma once
// What one attempt to delete a file or folder found, and how a run tries
// again while it is busy. No Win32 here.
#include <cstdint>

enum class Removal {
  removed,  // gone now
  absent,   // nothing there (moved or deleted by someone else)
  busy,     // held for the moment: worth another attempt
  refused,  // waiting will not change it: what stands there is not the object created
};

// The waiting allowed to one cleanup: a file or folder that is busy for a
// moment (a console host still in the folder, a scanner reading a fresh file)
// is tried again after a short pause, and all deletions of a run share one
// bounded total so that a file that stays busy costs a few seconds at most.
class RetryBudget {
 public:
  static constexpr uint32_t kTotalMilliseconds = 3000;
  static constexpr uint32_t kPauseMilliseconds = 20;

  constexpr RetryBudget(uint32_t totalMs = kTotalMilliseconds, uint32_t pauseMs = kPauseMilliseconds)
      : remainingMs_(totalMs), pauseMs_(pauseMs) {}
  // The pause before one more attempt, taken from the budget; 0 when spent.
  uint32_t nextPause();
  uint32_t remaining() const { return remainingMs_; }

 private:
  uint32_t remainingMs_;
  uint32_t pauseMs_;
};

// Runs attempt() until it does not report busy or the budget is spent. True
// when the object is gone.
template <class Attempt, class Pause>
bool removeWithRetries(Attempt attempt, RetryBudget& budget, Pause pause) {
  for (;;) {
    const Removal result = attempt();
    if (result == Removal::removed || result == Removal::absent) return true;
    if (result == Removal::refused) return false;
    const uint32_t ms = budget.nextPause();
    if (ms == 0) return false;
    pause(ms);
  }
}
