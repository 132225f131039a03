#include "package/image_sections.h"

#include <gtest/gtest.h>

#include <vector>

#include "package/record_format.h"

namespace {

// Headers of an image with two sections: .text at RVA 0x1000 (0x200 raw bytes
// at 0x400) and .rsrc at RVA 0x2000 (0x3000 raw bytes at 0x1000).
std::vector<uint8_t> twoSectionHeaders() {
  std::vector<uint8_t> h(0x400, 0);
  h[0] = 'M';
  h[1] = 'Z';
  writeLe32(&h[0x3c], 0x80);
  writeLe32(&h[0x80], 0x00004550);
  h[0x80 + 6] = 2;      // sections
  h[0x80 + 20] = 0xe0;  // optional header size
  const size_t table = 0x80 + 24 + 0xe0;
  const uint32_t sections[2][4] = {{0x1000, 0x200, 0x400, 0}, {0x2000, 0x3000, 0x1000, 0}};
  for (size_t i = 0; i < 2; ++i) {
    writeLe32(&h[table + 40 * i + 12], int32_t(sections[i][0]));
    writeLe32(&h[table + 40 * i + 16], int32_t(sections[i][1]));
    writeLe32(&h[table + 40 * i + 20], int32_t(sections[i][2]));
  }
  return h;
}

TEST(ImageSections, OffsetOnlyWhenOneSectionHoldsAllBytes) {
  const auto h = twoSectionHeaders();
  struct Case {
    uint32_t rva, length;
    bool found;
    uint64_t offset;
  };
  const Case cases[] = {
      {0x1000, 0x200, true, 0x400},  // all of .text
      {0x1100, 0x101, false, 0},     // one byte past .text's raw data
      {0x2008, 0x10, true, 0x1008},  // inside .rsrc
      {0x4ff0, 0x10, true, 0x3ff0},  // the last bytes of .rsrc
      {0x4ff0, 0x11, false, 0},      // past them
      {0x0800, 0x10, false, 0},      // the headers: no section
  };
  for (const Case& c : cases) {
    uint64_t offset = 0;
    EXPECT_EQ(imageFileOffset(h.data(), c.rva, c.length, offset), c.found) << std::hex << c.rva;
    if (c.found) {
      EXPECT_EQ(offset, c.offset) << std::hex << c.rva;
    }
  }
  auto notPe = h;
  notPe[0x80] = 'X';
  uint64_t offset = 0;
  EXPECT_FALSE(imageFileOffset(notPe.data(), 0x2008, 0x10, offset));
}

}  // namespace
