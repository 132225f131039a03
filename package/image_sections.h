#pragma once
// Where bytes of the launcher's own loaded image lie in its file, read from
// the headers the loader keeps at the image's base.
#include <cstdint>

// The file offset of `length` bytes at `rva`, when one section's raw data
// holds them all. `image` is the loaded image (its headers at the start).
bool imageFileOffset(const uint8_t* image, uint32_t rva, uint32_t length, uint64_t& offset);
