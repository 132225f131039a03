// Record headers and inflation: the record store's decoder, with the
// capacities its callers pass (exactly the declared size, or a fixed buffer).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/record_format.h"
#include "package/record_keys.h"
#include "package/record_reader.h"
#include "trust/client_format.h"

namespace {

constexpr uint8_t kFill = 0xA5;
// Larger declared sizes are read by the stub into a heap block of that size;
// here they would only cost time.
constexpr int32_t kLargestRead = 1 << 20;

void readWithCapacity(const uint8_t* data, size_t size, int32_t declared, int32_t capacity) {
  std::vector<uint8_t> buffer(size_t(capacity) + 1, kFill);
  const bool ok = decodeRecord(data, size, buffer.data(), capacity);
  if (ok && declared > capacity) std::abort();  // payload larger than the buffer accepted
  if (!ok && size >= kRecordHeaderSize && readLe32(data) > capacity) {
    // Refused for its size: the buffer must be untouched.
    for (uint8_t b : buffer)
      if (b != kFill) std::abort();
  }
  // Zero extension past the payload, and nothing written past the capacity.
  if (ok)
    for (int32_t i = declared; i < capacity; ++i)
      if (buffer[size_t(i)] != 0) std::abort();
  if (buffer[size_t(capacity)] != kFill) std::abort();
}

struct Fetch {
  const uint8_t* next;
  size_t left;
};

bool fetchPiece(void* context, uint8_t* buffer, int32_t length) {
  auto* f = static_cast<Fetch*>(context);
  if (length < 0 || size_t(length) > f->left) return false;
  std::memcpy(buffer, f->next, size_t(length));
  f->next += length;
  f->left -= size_t(length);
  return true;
}

// The payload fetched in pieces and read in odd-sized reads must give what
// the whole read gives, success and bytes alike.
void readInPieces(const uint8_t* data, size_t size, int32_t declared) {
  std::vector<uint8_t> whole(size_t(declared) + 1);
  const bool wholeOk = decodeRecord(data, size, whole.data(), declared);
  Fetch fetch{data + kRecordHeaderSize, size - kRecordHeaderSize};
  RecordReader reader;
  bool ok = reader.begin(data, size, fetchPiece, &fetch) && reader.size() == declared;
  std::vector<uint8_t> pieces(size_t(declared) + 1);
  for (int32_t at = 0, step = 1; ok && at < declared; at += step, step = step * 3 % 7919 + 1) {
    step = std::min(step, declared - at);
    ok = reader.read(pieces.data() + at, step);
  }
  if (ok != wholeOk) std::abort();
  if (ok && std::memcmp(whole.data(), pieces.data(), size_t(declared)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t declared = recordDeclaredSize(data, size);
  if (declared < 0) std::abort();
  if (declared > 0 && !recordFitsResource(data, size)) std::abort();
  if (declared <= kLargestRead) readWithCapacity(data, size, declared, declared);
  for (int32_t capacity : {0, 4, kLocatorSize, kPublicKeyRecordSize}) readWithCapacity(data, size, declared, capacity);
  if (declared > 0 && declared <= kLargestRead && recordFitsResource(data, size)) readInPieces(data, size, declared);
  return 0;
}
