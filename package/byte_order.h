#pragma once
// Little-endian integers and ASCII upper case, as every format of the
// package writes them: the one definition for the stub, the packer, the crypto
// module and the tests. Header-only, so that the crypto module (which links
// nothing of the stub) shares it too.
#include <cstdint>

inline uint16_t readLe16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | b[1] << 8);
}

inline int32_t readLe32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

inline void writeLe32(void* p, int32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  const auto u = static_cast<uint32_t>(v);
  b[0] = uint8_t(u);
  b[1] = uint8_t(u >> 8);
  b[2] = uint8_t(u >> 16);
  b[3] = uint8_t(u >> 24);
}

// Only a to z change: record keys, the switch and drive letters are matched
// this way whatever the locale (the runtime's _strupr in the "C" locale).
template <typename Char>
constexpr Char asciiUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? Char(c - Char('a') + Char('A')) : c;
}
