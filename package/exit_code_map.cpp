/*
 * Turns exit-code pairs into a payload sorted by source code, checks a received payload, and looks
 * a code up in it by binary search. The encoder's sorting is what the validator's strictly
 * increasing check demands and what the search relies on.
 */
#include "package/exit_code_map.h"

#include <algorithm>

#include "package/byte_order.h"

std::vector<uint8_t> encodeExitCodeMap(std::vector<ExitCodeMapping> pairs) {
  std::sort(pairs.begin(), pairs.end(),
            [](const ExitCodeMapping& a, const ExitCodeMapping& b) { return a.from < b.from; });
  std::vector<uint8_t> payload(pairs.size() * kExitCodeMapPairSize);
  for (size_t i = 0; i < pairs.size(); ++i) {
    writeLe32(&payload[i * kExitCodeMapPairSize], int32_t(pairs[i].from));
    writeLe32(&payload[i * kExitCodeMapPairSize + 4], int32_t(pairs[i].to));
  }
  return payload;
}

bool exitCodeMapIsValid(const uint8_t* payload, size_t size) {
  if (size == 0 || size % kExitCodeMapPairSize != 0 || size / kExitCodeMapPairSize > kMaxExitCodeMapPairs) return false;
  // Each from must exceed the one before it, compared as unsigned, so an equal neighbour fails as
  // a duplicate.
  for (size_t at = kExitCodeMapPairSize; at < size; at += kExitCodeMapPairSize) {
    if (uint32_t(readLe32(payload + at - kExitCodeMapPairSize)) >= uint32_t(readLe32(payload + at))) return false;
  }
  return true;
}

uint32_t mapExitCode(const uint8_t* payload, size_t size, uint32_t code) {
  size_t low = 0;
  size_t high = size / kExitCodeMapPairSize;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const uint32_t from = uint32_t(readLe32(payload + middle * kExitCodeMapPairSize));
    if (from == code) return uint32_t(readLe32(payload + middle * kExitCodeMapPairSize + 4));
    if (from < code) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Not found: the code passes through unchanged.
  return code;
}
