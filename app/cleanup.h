#pragma once
// The deletions of a run's cleanup: only of what the run created, never
// through a link (package/created_files.h). Each retries a busy file or folder
// within the run's budget and reports whether the object is gone; the cleanup
// goes on either way.
#include "app/cleanup_rules.h"

bool deleteRunFile(const char* path, RetryBudget& budget);
bool removeRunDirectory(const char* path, RetryBudget& budget);
