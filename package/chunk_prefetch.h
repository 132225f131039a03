#pragma once
// An entry's data read ahead of its consumer on a thread of its own, so that
// inflating the next chunks overlaps writing this one and waiting for the
// window to show the progress. The source is read in the same chunks and in
// the same order as a plain loop would read it, never past `total`, and not
// at all once a chunk has failed. While the reader runs, the source's context
// belongs to it: the consumer touches it again only after the destructor.
// An entry of one chunk, or one for which no reader can be had, is read in
// place on the consumer's thread. Never inside a guarded module call: a
// frame the guard abandons would leave the reader running on it.
#include <windows.h>

#include <cstdint>

#include "package/extract_io.h"

class ChunkPrefetch {
 public:
  ChunkPrefetch(ChunkSource source, void* context, int32_t total);
  // Stops the reader and waits for it.
  ~ChunkPrefetch();
  ChunkPrefetch(const ChunkPrefetch&) = delete;
  ChunkPrefetch& operator=(const ChunkPrefetch&) = delete;

  // False when the buffers could not be had; nothing has been read then.
  bool ready() const { return buffers_ != nullptr; }

  // The next chunk, its length (kChunkSize, or what is left of total) into
  // length. Null when it could not be read or nothing is left; the pointer
  // is valid until the next call.
  const uint8_t* next(int32_t& length);

  // Chunks held at once: read ahead, and the one in the consumer's hands.
  static constexpr int kSlots = 4;

 private:
  static void CALLBACK readerMain(PTP_CALLBACK_INSTANCE instance, void* self);
  void readAhead();
  int32_t chunkLength(int64_t done) const;

  ChunkSource source_;
  void* context_;
  int32_t total_;
  uint8_t* buffers_ = nullptr;   // kSlots chunks with a reader, else one
  HANDLE readerDone_ = nullptr;  // set by the reader as it ends; null reads in place
  int handedOut_ = 0;            // chunks handed out so far; the consumer's alone

  // Shared with the reader, under lock_.
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  int filled_ = 0;        // chunks read and not yet handed out
  bool holding_ = false;  // the consumer still uses the chunk last handed out
  bool failed_ = false;   // the last chunk read could not be read
  bool stop_ = false;
};
