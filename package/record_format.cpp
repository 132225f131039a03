#include "package/record_format.h"

#include <cstring>
#include <zlib.h>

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
  // The header is not trusted: its payload must lie inside the resource.
  if (!recordFitsResource(resource, resourceSize)) return false;
  const auto* res = static_cast<const uint8_t*>(resource);
  const int32_t uncompressedSize = readLe32(res);
  const int32_t compressedSize = readLe32(res + 4);
  if (uncompressedSize > capacity) return false;

  auto* out = static_cast<uint8_t*>(buffer);
  if (uncompressedSize < capacity) std::memset(out + uncompressedSize, 0, size_t(capacity - uncompressedSize));
  if (compressedSize == 0) {
    if (uncompressedSize > 0) std::memcpy(out, res + kRecordHeaderSize, size_t(uncompressedSize));
    return true;
  }

  // One inflate call over the whole payload: a stream that needs more room
  // than uncompressedSize does not reach its end and fails.
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit_(&stream, "1.2.1", int(sizeof(z_stream))) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(res + kRecordHeaderSize);
  stream.avail_in = uInt(compressedSize);
  stream.next_out = out;
  stream.avail_out = uInt(uncompressedSize);
  const int status = inflate(&stream, Z_NO_FLUSH);
  const int endStatus = inflateEnd(&stream);
  return status == Z_STREAM_END && endStatus == Z_OK;
}
