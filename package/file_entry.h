#pragma once
// File entry layout (a record's payload that carries one file):
//   int32 nameLength, int32 dataSize, [0x00, int32 directoryIndex], name, data
// The indexed form is told apart by a zero byte at offset 8.
#include <cstdint>

constexpr int kPathCapacity = 260;

// The longest name area the run can use: a name with its NUL fills a path
// buffer at most. Checked before anything is allocated or inflated for it.
constexpr int32_t kMaxNameAreaLength = kPathCapacity;

struct FileEntryView {
  const char* name;    // NUL-terminated, inside the entry
  int32_t nameLength;  // name bytes up to the data, NUL included
  int32_t dataSize;    // may be negative in a damaged package
  bool indexed;
  int32_t directoryIndex;  // valid only when indexed
  const uint8_t* data;
};

// The first bytes of an entry, which tell its form and its name length.
constexpr int32_t kFileEntryLeadLength = 9;

// The length of an entry's head (fields and name) from its first
// kFileEntryLeadLength bytes; 0 when an entry of `size` bytes cannot hold it
// or its name area is longer than kMaxNameAreaLength.
int32_t fileEntryHeadLength(const uint8_t* first, int32_t size);

// Where an entry's bytes come from: the next `length` bytes into buffer, in
// order; false when they cannot be had.
using EntryBytes = bool (*)(void* context, uint8_t* buffer, int32_t length);

// Reads the head of an entry of `size` bytes from its start: the lead first,
// the rest only when the lead names a head fileEntryHeadLength accepts. The
// head (malloc'ed, the caller frees) with its length, or null; a refused head
// costs no more than the lead's bytes and no allocation.
uint8_t* readFileEntryHead(EntryBytes read, void* context, int32_t size, int32_t& headLength);

// Parses the head of an entry of `size` bytes: `head` holds its first
// fileEntryHeadLength bytes; view.data stays null.
bool parseFileEntryHead(const uint8_t* head, int32_t size, FileEntryView& out);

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
