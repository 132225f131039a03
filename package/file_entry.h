#pragma once
// File entry layout (a record's payload that carries one file):
//   int32 nameLength, int32 dataSize, [0x00, int32 directoryIndex], name, data
// The indexed form is told apart by a zero byte at offset 8.
#include <cstdint>

constexpr int kPathCapacity = 260;

struct FileEntryView {
  const char* name;    // NUL-terminated, inside the entry
  int32_t nameLength;  // name bytes up to the data, NUL included
  int32_t dataSize;    // may be negative in a damaged package
  bool indexed;
  int32_t directoryIndex;  // valid only when indexed
  const uint8_t* data;
};

// Parses an entry of `size` bytes. False when the name or the data reach past
// the entry or the name has no NUL within nameLength.
bool parseFileEntry(const uint8_t* entry, int32_t size, FileEntryView& out);

// A path the package may name: relative, no drive, no UNC or root prefix, no
// ".." component, not empty.
bool isSafeRelativePath(const char* path);

// "dir\name" into out (kPathCapacity bytes); false when it does not fit.
bool joinEntryPath(char* out, const char* directory, const char* name);

// written * 10000 / total in 64 bits, truncated; the low 32 bits.
uint32_t perTenThousand(int32_t written, int32_t total);
