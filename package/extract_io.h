#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The write of one chunk of a plain file. A seam so that the tests can fail a
// write in the middle of a file; the launcher never changes it.
using ChunkWriter = size_t (*)(const void* data, size_t length, FILE* file);
extern ChunkWriter entryChunkWriter;

// Where an entry's data comes from: the next `length` bytes into buffer, in
// order. False when they cannot be had (a damaged record).
using ChunkSource = bool (*)(void* context, uint8_t* buffer, int32_t length);

// Where a chunk of an entry's data goes: a plain file or the crypto module's
// output. False when the chunk was not taken whole.
using ChunkSink = bool (*)(void* context, const uint8_t* chunk, int32_t length);

// The size of the chunks, of the buffer they pass through and of the
// progress steps.
constexpr int32_t kChunkSize = 65536;

// Sends CMD_STEP_EXTRACT 0, then reads dataSize bytes from the source and
// hands them to the sink in chunks of at most kChunkSize with the
// per-ten-thousand progress after each, up to the first chunk that cannot be
// read or that the sink refuses. Returns the number of bytes the sink took.
int32_t writeInChunks(HWND ownerWindow, ChunkSource source, void* sourceContext, int32_t dataSize, ChunkSink sink,
                      void* sinkContext);
