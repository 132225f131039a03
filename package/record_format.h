#pragma once
// Package record layout, shared by the stub and the packer:
//   int32 uncompressedSize, int32 compressedSize (0 = stored), then the payload
//   (stored bytes, or one zlib stream of compressedSize bytes). Little-endian.
#include <cstddef>
#include <cstdint>

constexpr const char* kRecordType = "QEL";
constexpr size_t kRecordHeaderSize = 8;

int32_t readLe32(const void* p);
void writeLe32(void* p, int32_t v);

// True when the resource holds the header and the payload its header claims.
bool recordFitsResource(const void* resource, size_t resourceSize);

// The uncompressedSize of a resource, or 0 when it does not fit the resource.
int32_t recordDeclaredSize(const void* resource, size_t resourceSize);

// Copies or inflates a record's payload into buffer[0, capacity). Bytes past
// uncompressedSize up to capacity are zeroed. False when the header claims
// more than the resource holds, the payload does not fit the capacity, or the
// stream does not inflate to exactly uncompressedSize bytes and its end.
bool decodeRecord(const void* resource, size_t resourceSize, void* buffer, int32_t capacity);
