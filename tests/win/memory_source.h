#pragma once
// A ChunkSource over bytes in memory, for the steps that read an entry in
// chunks; counts the reads.
#include <cstdint>
#include <cstring>

struct MemorySource {
  const uint8_t* next;
  int reads = 0;
};

inline bool readMemory(void* context, uint8_t* buffer, int32_t length) {
  auto* source = static_cast<MemorySource*>(context);
  std::memcpy(buffer, source->next, size_t(length));
  source->next += length;
  ++source->reads;
  return true;
}
