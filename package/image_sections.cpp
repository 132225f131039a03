/*
 * Finds where a span of the loaded image lies in its file by walking the PE headers at the image
 * base. The new-header offset leads to the signature, the file header gives the section count and
 * the optional header's size, and the section table follows that header.
 */
#include "package/image_sections.h"

#include "package/record_format.h"

namespace {
// Offsets from the start of the image, from the PE signature, and within a
// section header.
constexpr uint32_t kNewHeaderOffsetField = 0x3c;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint32_t kSectionCountField = 6;
constexpr uint32_t kOptionalHeaderSizeField = 20;
constexpr uint32_t kOptionalHeaderStart = 24;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionVirtualAddressField = 12;
constexpr uint32_t kSectionRawSizeField = 16;
constexpr uint32_t kSectionRawOffsetField = 20;

uint32_t le32(const uint8_t* p) { return uint32_t(readLe32(p)); }
uint32_t le16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }
}  // namespace

bool imageFileOffset(const uint8_t* image, uint32_t rva, uint32_t length, uint64_t& offset) {
  if (image == nullptr || image[0] != 'M' || image[1] != 'Z') return false;
  const uint8_t* pe = image + le32(image + kNewHeaderOffsetField);
  if (le32(pe) != kPeSignature) return false;
  const uint32_t sectionCount = le16(pe + kSectionCountField);
  const uint8_t* table = pe + kOptionalHeaderStart + le16(pe + kOptionalHeaderSizeField);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t* section = table + i * kSectionHeaderSize;
    const uint32_t virtualAddress = le32(section + kSectionVirtualAddressField);
    const uint32_t rawSize = le32(section + kSectionRawSizeField);
    // The span must lie wholly within one section's raw data, and the 64-bit sum keeps a large
    // length from wrapping. Example: rva 0x3100, length 0x200, virtual address 0x3000 and raw size
    // 0x400 give 0x300 ≤ 0x400, so the offset is the raw offset plus 0x100.
    if (rva < virtualAddress || uint64_t(rva) - virtualAddress + length > rawSize) continue;
    offset = uint64_t(le32(section + kSectionRawOffsetField)) + (rva - virtualAddress);
    return true;
  }
  return false;
}
