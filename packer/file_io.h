#pragma once
// Whole-file reads and all-or-nothing writes. The only place that touches the
// file system's replace semantics, so a Windows build changes this file only.
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The file's bytes; PackError naming the path when it cannot be read.
Bytes readFileBytes(const std::string& path);

// The size of a regular file, without reading it; PackError naming the path.
uint64_t fileSizeOf(const std::string& path);

// Exactly `size` bytes of the file into `out`; PackError when the file cannot
// be read or its size is no longer `size`.
void readFileInto(const std::string& path, uint8_t* out, uint64_t size);

// Writes bytes to a temporary file beside `path`, then renames it over
// `path`. On any failure the temporary file is removed and `path` is left as
// it was; PackError names the path.
void writeFileAtomically(const std::string& path, const Bytes& bytes);
