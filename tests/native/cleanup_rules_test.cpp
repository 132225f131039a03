/*
 * Tests three pieces of the cleanup rules: which drive number a path names, a retry budget that
 * hands out pauses until its total is spent, and removeWithRetries, which repeats only a busy
 * result while the budget still yields a pause. The removal and the sleep are passed in as
 * callables, so the tests script the outcomes and add up the sleeping instead of waiting.
 */
#include "app/cleanup_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

TEST(DriveNumber, OnlyADriveLetterAndColonNameADrive) {
  struct Case {
    const char* path;
    int drive;
  };
  const Case cases[] = {
      {"C:\\Users\\x\\Temp\\", 3},
      {"c:\\", 3},
      {"A:", 1},
      {"z:\\t", 26},
      {"\\\\server\\share\\t\\", 0},  // UNC: no drive to select
      {"\\temp", 0},
      {"temp", 0},
      {"", 0},
      {"1:\\", 0},
      {"\\\\?\\C:\\t", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(driveNumberOf(c.path), c.drive) << c.path;
  EXPECT_EQ(driveNumberOf(nullptr), 0);
}

TEST(RetryBudget, PausesUntilTheTotalIsSpent) {
  // Each pause is the step or what is left, whichever is smaller: a total of 100 gives 30, 30, 30,
  // then 10, then 0 once spent.
  RetryBudget budget(100, 30);
  std::vector<uint32_t> pauses;
  for (int i = 0; i < 6; ++i) pauses.push_back(budget.nextPause());
  EXPECT_EQ(pauses, (std::vector<uint32_t>{30, 30, 30, 10, 0, 0}));
}

TEST(RetryBudget, DefaultAllowsAFewSecondsInShortSteps) {
  RetryBudget budget;
  EXPECT_LE(budget.remaining(), 5000u);
  EXPECT_GE(budget.remaining(), 1000u);
  EXPECT_LE(budget.nextPause(), 50u);
}

struct Script {
  std::vector<Removal> results;
  size_t calls = 0;
  // The last result repeats once the script has run out.
  Removal operator()() { return results[std::min(calls++, results.size() - 1)]; }
};

TEST(RemoveWithRetries, BusyIsRetriedOtherOutcomesAreFinal) {
  struct Case {
    std::vector<Removal> script;
    bool gone;
    size_t attempts;
  };
  const Case cases[] = {
      {{Removal::removed}, true, 1},
      {{Removal::absent}, true, 1},
      {{Removal::refused}, false, 1},
      {{Removal::busy, Removal::busy, Removal::removed}, true, 3},
      {{Removal::busy, Removal::refused}, false, 2},
  };
  for (const Case& c : cases) {
    RetryBudget budget(1000, 10);
    Script script{c.script};
    uint32_t slept = 0;
    // std::ref lets the test read calls from its own Script after the call returns.
    const bool gone = removeWithRetries(std::ref(script), budget, [&](uint32_t ms) { slept += ms; });
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(script.calls, c.attempts);
    EXPECT_EQ(slept, 10 * (c.attempts - 1));
  }
}

TEST(RemoveWithRetries, AnObjectThatStaysBusyCostsTheBudgetOnceThenOneAttemptEach) {
  RetryBudget budget(50, 20);
  Script first{{Removal::busy}};
  uint32_t slept = 0;
  auto sleep = [&](uint32_t ms) { slept += ms; };
  // Attempts come at 0, 20, 40 and 50 ms; the next pause is 0, so the fourth busy result is final.
  EXPECT_FALSE(removeWithRetries(std::ref(first), budget, sleep));
  EXPECT_EQ(first.calls, 4u);  // 20 + 20 + 10 ms of pauses
  EXPECT_EQ(slept, 50u);
  Script second{{Removal::busy}};
  // The budget is shared, so a second busy object gets one attempt and no pause.
  EXPECT_FALSE(removeWithRetries(std::ref(second), budget, sleep));
  EXPECT_EQ(second.calls, 1u);
  EXPECT_EQ(slept, 50u);
}

}  // namespace
