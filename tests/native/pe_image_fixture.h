#pragma once
// A minimal PE32 or PE32+ image around a resource section, for the tests and
// the fuzz target of the packer's reader: one section ".rsrc" at RVA 0x1000,
// the resource data directory naming it.
#include <algorithm>
#include <cstdint>

#include "package/record_format.h"
#include "packer/file_io.h"

namespace pe_image_fixture {

constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kHeadersSize = 0x200;

inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) { writeLe32(b.data() + at, int32_t(v)); }

// `declaredSize` is what the resource data directory claims.
inline Bytes peImage(const Bytes& section, bool pe32Plus, uint32_t declaredSize) {
  const uint32_t size = uint32_t(section.size());
  const uint32_t rawSize = (size + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
  Bytes image(kHeadersSize + rawSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3c, 0x40);
  put32(image, 0x40, 0x00004550);
  put16(image, 0x44, pe32Plus ? 0x8664 : 0x14c);
  put16(image, 0x46, 1);
  const uint16_t optionalSize = pe32Plus ? 240 : 224;
  put16(image, 0x54, optionalSize);
  const size_t opt = 0x58;
  put16(image, opt, pe32Plus ? 0x20b : 0x10b);
  put32(image, opt + 32, kSectionAlignment);
  put32(image, opt + 36, kFileAlignment);
  put32(image, opt + 56, kSectionRva + (size + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment);
  put32(image, opt + 60, kHeadersSize);
  const size_t directories = opt + (pe32Plus ? 108 : 92);
  put32(image, directories, 16);
  put32(image, directories + 4 + 8 * 2, kSectionRva);
  put32(image, directories + 4 + 8 * 2 + 4, declaredSize);
  const size_t header = opt + optionalSize;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  std::copy(name, name + 8, image.begin() + long(header));
  put32(image, header + 8, size);
  put32(image, header + 12, kSectionRva);
  put32(image, header + 16, rawSize);
  put32(image, header + 20, kHeadersSize);
  put32(image, header + 36, 0x40000040u);
  std::copy(section.begin(), section.end(), image.begin() + kHeadersSize);
  return image;
}

inline Bytes peImage(const Bytes& section, bool pe32Plus = false) {
  return peImage(section, pe32Plus, uint32_t(section.size()));
}

}  // namespace pe_image_fixture
