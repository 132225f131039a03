#pragma once
#include <cstddef>

// The temporary folder in the ANSI form the run works with: GetTempPath's
// long form when it converts faithfully and is at most kMaxTempPathLength
// characters, else the folder's short (8.3) form under the same two
// conditions. False when neither form serves.
bool tempPathForRun(char* out, size_t capacity);
