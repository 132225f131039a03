#pragma once
#include <cstddef>

// TEMP as the launcher can use it: its ANSI form must name the folder
// faithfully and leave room for the workspace and the package's paths.
constexpr int kMaxTempPathLength = 200;

// The temporary folder in the ANSI form the run works with: GetTempPath's
// long form when it converts faithfully and is at most kMaxTempPathLength
// characters, else the folder's short (8.3) form under the same two
// conditions. False when neither form serves. The workspace and the
// temporary INI files both live there.
bool tempPathForRun(char* out, size_t capacity);
