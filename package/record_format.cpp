/*
 * Little-endian int32 helpers and the checks on a record's header, with decodeRecord running a
 * RecordReader over a whole in-memory resource.
 */
#include "package/record_format.h"

#include <cstring>

#include "package/record_reader.h"

int32_t readLe32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The bytes are assembled unsigned and then cast, so a top byte of 0x80 or more gives a negative
  // value.
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

void writeLe32(void* p, int32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  const auto u = static_cast<uint32_t>(v);
  b[0] = uint8_t(u);
  b[1] = uint8_t(u >> 8);
  b[2] = uint8_t(u >> 16);
  b[3] = uint8_t(u >> 24);
}

bool recordFitsResource(const void* resource, size_t resourceSize) {
  if (resourceSize < kRecordHeaderSize) return false;
  const auto* res = static_cast<const uint8_t*>(resource);
  const int32_t uncompressedSize = readLe32(res);
  const int32_t compressedSize = readLe32(res + 4);
  if (uncompressedSize < 0 || compressedSize < 0) return false;
  // A stored record (compressedSize 0) has uncompressedSize payload bytes. Example: resourceSize
  // 20 with sizes 12 and 0 gives 12 ≤ 12, so it fits. The subtraction cannot wrap after the size
  // check above.
  const uint64_t payloadLength = uint64_t(compressedSize == 0 ? uncompressedSize : compressedSize);
  return payloadLength <= resourceSize - kRecordHeaderSize;
}

int32_t recordDeclaredSize(const void* resource, size_t resourceSize) {
  return recordFitsResource(resource, resourceSize) ? readLe32(resource) : 0;
}

bool decodeRecord(const void* resource, size_t resourceSize, void* buffer, int32_t capacity) {
  RecordReader reader;
  if (!reader.begin(resource, resourceSize) || reader.size() > capacity) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  // The tail past the record is zeroed before the read, so a failed read leaves that tail zeroed.
  if (reader.size() < capacity) std::memset(out + reader.size(), 0, size_t(capacity - reader.size()));
  return reader.read(out, reader.size());
}
