#pragma once
// A record's payload read in pieces, so that an entry of any size passes
// through a small buffer. The stream must yield exactly uncompressedSize bytes
// and end there: a stream that ends early, runs long or does not check out
// fails the read that reaches the difference, and every read after it.
#include <cstddef>
#include <cstdint>

struct z_stream_s;

// Reads the next `length` bytes of a payload from wherever the package keeps
// it; false on a read error.
using PayloadFetch = bool (*)(void* context, uint8_t* buffer, int32_t length);

class RecordReader {
 public:
  RecordReader() = default;
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // A record held whole in memory. False when the header claims more than
  // the resource holds or the stream cannot be started. The resource must
  // outlive the reader.
  bool begin(const void* resource, size_t resourceSize);

  // The same record with its payload fetched in pieces as it is needed; the
  // header is read from `resource`, which must hold kRecordHeaderSize bytes.
  bool begin(const void* resource, size_t resourceSize, PayloadFetch fetch, void* fetchContext);

  int32_t size() const { return size_; }
  int32_t remaining() const { return remaining_; }

  // The next `length` bytes into buffer. False when fewer remain or the
  // stream is damaged; the last read also checks that the stream ends.
  bool read(void* buffer, int32_t length);

  // Reads and drops the next `length` bytes, through a small buffer.
  bool skip(int32_t length);

 private:
  bool fail();
  bool refill();
  bool finishStream();

  const uint8_t* payload_ = nullptr;
  PayloadFetch fetch_ = nullptr;
  void* fetchContext_ = nullptr;
  uint8_t* input_ = nullptr;  // the fetched piece of a deflated payload
  int32_t size_ = 0;
  int32_t remaining_ = 0;
  int32_t unfetched_ = 0;  // payload bytes not yet handed to the stream
  bool started_ = false;
  bool failed_ = true;
  bool ended_ = false;
  z_stream_s* stream_ = nullptr;  // null for a stored payload
};
