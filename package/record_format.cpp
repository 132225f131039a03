#include "package/record_format.h"

#include <cstring>

#include "package/record_reader.h"

bool recordFitsResource(const void* resource, size_t resourceSize) {
  if (resourceSize < kRecordHeaderSize) return false;
  const auto* res = static_cast<const uint8_t*>(resource);
  const int32_t uncompressedSize = readLe32(res);
  const int32_t compressedSize = readLe32(res + 4);
  if (uncompressedSize < 0 || compressedSize < 0) return false;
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
  if (reader.size() < capacity) std::memset(out + reader.size(), 0, size_t(capacity - reader.size()));
  return reader.read(out, reader.size());
}
