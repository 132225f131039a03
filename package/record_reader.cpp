/*
 * Streams a record's payload in pieces. begin checks the header against the resource and sets up
 * either a plain copy or a zlib inflate stream, with the payload either held in memory or fetched
 * through a callback. read hands out exactly the declared bytes, refill feeds the stream, and
 * finishStream checks that the stream ends right after the last byte. fail latches failure so that
 * every later read returns false. begin must come first, and only once.
 */
#include "package/record_reader.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "package/record_format.h"

namespace {
// The piece of a deflated payload fetched at a time.
constexpr int32_t kInputPiece = 128 * 1024;
}  // namespace

RecordReader::~RecordReader() {
  if (stream_ != nullptr) {
    inflateEnd(stream_);
    std::free(stream_);
  }
  std::free(input_);
}

bool RecordReader::begin(const void* resource, size_t resourceSize) {
  return begin(resource, resourceSize, nullptr, nullptr);
}

bool RecordReader::begin(const void* resource, size_t resourceSize, PayloadFetch fetch, void* fetchContext) {
  // A second begin fails and latches the failure. failed_ starts true, so a read before begin
  // fails too.
  if (started_) return fail();  // one record per reader
  started_ = true;
  // The header is not trusted: its payload must lie inside the resource.
  if (!recordFitsResource(resource, resourceSize)) return fail();
  const auto* res = static_cast<const uint8_t*>(resource);
  size_ = remaining_ = readLe32(res);
  const int32_t compressedSize = readLe32(res + 4);
  payload_ = res + kRecordHeaderSize;
  fetch_ = fetch;
  fetchContext_ = fetchContext;
  failed_ = false;
  if (compressedSize == 0) return true;

  unfetched_ = compressedSize;
  // Only a fetched payload needs its own input buffer; refill hands an in-memory payload to the
  // stream whole.
  if (fetch_ != nullptr) {
    input_ = static_cast<uint8_t*>(std::malloc(kInputPiece));
    if (input_ == nullptr) return fail();
  }
  stream_ = static_cast<z_stream_s*>(std::calloc(1, sizeof(z_stream)));
  if (stream_ == nullptr) return fail();
  if (inflateInit_(stream_, "1.2.1", int(sizeof(z_stream))) != Z_OK) {
    std::free(stream_);
    stream_ = nullptr;
    return fail();
  }
  return true;
}

bool RecordReader::fail() {
  failed_ = true;
  remaining_ = 0;
  return false;
}

// Hands the stream its next input; false when the payload is used up or
// cannot be fetched.
bool RecordReader::refill() {
  if (unfetched_ == 0) return false;
  if (fetch_ == nullptr) {
    stream_->next_in = const_cast<Bytef*>(payload_);
    stream_->avail_in = uInt(unfetched_);
    unfetched_ = 0;
    return true;
  }
  // Pieces are at most 128 KiB: a 300000-byte compressed payload is fetched as 131072, 131072 and
  // 37856.
  const int32_t piece = unfetched_ < kInputPiece ? unfetched_ : kInputPiece;
  if (!fetch_(fetchContext_, input_, piece)) return false;
  unfetched_ -= piece;
  stream_->next_in = input_;
  stream_->avail_in = uInt(piece);
  return true;
}

bool RecordReader::read(void* buffer, int32_t length) {
  if (failed_ || length < 0 || length > remaining_) return fail();
  // A zero-length read at the end still checks that the stream ends.
  if (length == 0) return remaining_ > 0 || finishStream();
  if (stream_ == nullptr) {
    if (fetch_ != nullptr) {
      if (!fetch_(fetchContext_, static_cast<uint8_t*>(buffer), length)) return fail();
    } else {
      // A stored payload held in memory is copied from the offset already read, size_ minus
      // remaining_.
      std::memcpy(buffer, payload_ + (size_ - remaining_), size_t(length));
    }
    remaining_ -= length;
    return true;
  }
  stream_->next_out = static_cast<Bytef*>(buffer);
  stream_->avail_out = uInt(length);
  while (stream_->avail_out > 0) {
    if (stream_->avail_in == 0 && !refill()) return fail();
    const int status = inflate(stream_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // An end before the claimed size is a damaged record, like any other.
      if (stream_->avail_out > 0 || length < remaining_) return fail();
      ended_ = true;
    } else if (status != Z_OK) {
      return fail();
    }
  }
  remaining_ -= length;
  return remaining_ > 0 || finishStream();
}

// All claimed bytes are out: the stream must end here, its check included.
bool RecordReader::finishStream() {
  if (stream_ == nullptr || ended_) return true;
  uint8_t extra;
  stream_->next_out = &extra;
  stream_->avail_out = 1;
  for (;;) {
    if (stream_->avail_in == 0 && !refill()) return fail();
    const int status = inflate(stream_, Z_NO_FLUSH);
    // This is a one-byte probe: the stream must reach its end, check included, without yielding
    // another byte. The assignment returns true.
    if (status == Z_STREAM_END && stream_->avail_out == 1) return ended_ = true;
    if (status != Z_OK || stream_->avail_out == 0) return fail();
  }
}

bool RecordReader::skip(int32_t length) {
  uint8_t scratch[4096];
  while (length > 0) {
    // Skipping stops at the first failed read; skipping 10000 bytes reads 4096, 4096 and 1808.
    const int32_t piece = length < int32_t(sizeof scratch) ? length : int32_t(sizeof scratch);
    if (!read(scratch, piece)) return false;
    length -= piece;
  }
  return !failed_;
}
