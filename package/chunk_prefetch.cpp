/*
 * Hands out an entry's data in kChunkSize chunks. A larger entry is read ahead by a thread-pool
 * callback into kSlots rotating buffers, and a small entry is read in place on the caller's
 * thread. next() and readAhead() share filled_, holding_, failed_ and stop_ under lock_ and wake
 * each other through changed_. The destructor sets stop_ and waits for readerDone_ before it frees
 * the buffers.
 */
#include "package/chunk_prefetch.h"

#include <cstdlib>

ChunkPrefetch::ChunkPrefetch(ChunkSource source, void* context, int32_t total)
    : source_(source), context_(context), total_(total) {
  if (total <= 0) return;
  // If the event or the pool submit fails, the entry falls back to the single-buffer in-place mode
  // below.
  if (total > kChunkSize) {
    buffers_ = static_cast<uint8_t*>(std::malloc(size_t(kSlots) * kChunkSize));
    readerDone_ = buffers_ != nullptr ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
    // A thread of the system's pool: creating one for each entry cost more
    // than the overlap saved on small entries.
    if (readerDone_ != nullptr && TrySubmitThreadpoolCallback(readerMain, this, nullptr)) return;
    if (readerDone_ != nullptr) CloseHandle(readerDone_);
    readerDone_ = nullptr;
    std::free(buffers_);
    buffers_ = nullptr;
  }
  // An entry under one chunk gets a buffer of its own size: a total of 1000 allocates 1000 bytes.
  buffers_ = static_cast<uint8_t*>(std::malloc(size_t(total < kChunkSize ? total : kChunkSize)));
}

ChunkPrefetch::~ChunkPrefetch() {
  if (readerDone_ != nullptr) {
    AcquireSRWLockExclusive(&lock_);
    stop_ = true;
    WakeAllConditionVariable(&changed_);
    ReleaseSRWLockExclusive(&lock_);
    WaitForSingleObject(readerDone_, INFINITE);
    CloseHandle(readerDone_);
  }
  std::free(buffers_);
}

int32_t ChunkPrefetch::chunkLength(int64_t done) const {
  return total_ - done < kChunkSize ? int32_t(total_ - done) : kChunkSize;
}

const uint8_t* ChunkPrefetch::next(int32_t& length) {
  const int64_t done = int64_t(handedOut_) * kChunkSize;
  length = done < total_ ? chunkLength(done) : 0;
  if (buffers_ == nullptr) return nullptr;
  if (readerDone_ == nullptr) {
    if (failed_ || done >= total_) return nullptr;
    failed_ = !source_(context_, buffers_, length);
    if (failed_) return nullptr;
    ++handedOut_;
    return buffers_;
  }
  AcquireSRWLockExclusive(&lock_);
  // Handing back the previous chunk frees its slot for the reader before this call waits.
  if (holding_) {
    holding_ = false;
    WakeAllConditionVariable(&changed_);
  }
  while (filled_ == 0 && !failed_ && done < total_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  const uint8_t* chunk = nullptr;
  if (filled_ > 0) {
    --filled_;
    holding_ = true;
    chunk = buffers_ + size_t(handedOut_ % kSlots) * kChunkSize;
    ++handedOut_;
  }
  ReleaseSRWLockExclusive(&lock_);
  return chunk;
}

void CALLBACK ChunkPrefetch::readerMain(PTP_CALLBACK_INSTANCE, void* self) {
  auto* prefetch = static_cast<ChunkPrefetch*>(self);
  prefetch->readAhead();
  // The last touch of the object: the consumer may free it at once.
  SetEvent(prefetch->readerDone_);
}

void ChunkPrefetch::readAhead() {
  int read = 0;
  for (int64_t done = 0; done < total_; done += kChunkSize, ++read) {
    AcquireSRWLockExclusive(&lock_);
    // A slot is free when neither waiting for the consumer nor in its hands.
    while (!stop_ && filled_ + (holding_ ? 1 : 0) >= kSlots) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    const bool stop = stop_;
    ReleaseSRWLockExclusive(&lock_);
    if (stop) return;

    // Read outside the lock; read % kSlots picks the same slot that next() computes from
    // handedOut_.
    const bool ok = source_(context_, buffers_ + size_t(read % kSlots) * kChunkSize, chunkLength(done));

    AcquireSRWLockExclusive(&lock_);
    if (ok)
      ++filled_;
    else
      failed_ = true;
    WakeAllConditionVariable(&changed_);
    ReleaseSRWLockExclusive(&lock_);
    if (!ok) return;
  }
}
