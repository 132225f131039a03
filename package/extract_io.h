#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The write of one chunk of a plain file. A seam so that the tests can fail a
// write in the middle of a file; the launcher never changes it.
using ChunkWriter = size_t (*)(const void* data, size_t length, FILE* file);
extern ChunkWriter entryChunkWriter;

// Where a chunk of an entry's data goes: a plain file or the crypto module's
// output. False when the chunk was not taken whole.
using ChunkSink = bool (*)(void* context, const uint8_t* chunk, int32_t length);

// Sends CMD_STEP_EXTRACT 0, then hands the data to the sink in chunks of at
// most 64 KiB with the per-ten-thousand progress after each, up to the first
// chunk it refuses. Returns the number of bytes it took.
int32_t writeInChunks(HWND ownerWindow, const uint8_t* data, int32_t dataSize, ChunkSink sink, void* context);
