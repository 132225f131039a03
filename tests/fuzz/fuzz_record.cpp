// Record headers and inflation: the record store's decoder, with the
// capacities its callers pass (exactly the declared size, or a fixed buffer).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/record_format.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t declared = recordDeclaredSize(data, size);
  if (declared < 0) std::abort();
  if (declared > 0 && !recordFitsResource(data, size)) std::abort();
  if (declared <= kLargestRead) readWithCapacity(data, size, declared, declared);
  for (int32_t capacity : {0, 4, 227, 256}) readWithCapacity(data, size, declared, capacity);
  return 0;
}
