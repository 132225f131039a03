#pragma once
// Bytes that deflate to several blocks and do not repeat: 4 KiB runs of noise
// and of a four-letter alphabet, from one fixed generator.
// tests/win/make_stream_fixtures.py writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

inline std::string mixedData(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = (i / 4096) % 2 ? char('a' + (x >> 16) % 4) : char(x >> 24);
  }
  return s;
}
