#pragma once
#include <cstddef>
#include <cstdio>

// The write of one chunk of a plain file. A seam so that the tests can fail a
// write in the middle of a file; the launcher never changes it.
using ChunkWriter = size_t (*)(const void* data, size_t length, FILE* file);
extern ChunkWriter entryChunkWriter;
