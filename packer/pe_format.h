#pragma once
// The PE header fields the packer reads and writes, as byte offsets: one
// place for the layout of the image format.
#include <cstddef>
#include <cstdint>

namespace pe {

// The DOS header.
constexpr size_t kNewHeaderOffset = 0x3c;  // where the PE signature starts

// From the PE signature: the signature, then the file header.
constexpr uint32_t kSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kNumberOfSections = 6;
constexpr size_t kSizeOfOptionalHeader = 20;
constexpr size_t kOptionalHeaderStart = 24;

// From the start of the optional header; the same in PE32 and PE32+ up to
// the checksum.
constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr size_t kMagic = 0;
constexpr size_t kSizeOfInitializedData = 8;
constexpr size_t kSectionAlignment = 32;
constexpr size_t kFileAlignment = 36;
constexpr size_t kSizeOfImage = 56;
constexpr size_t kSizeOfHeaders = 60;
constexpr size_t kCheckSum = 64;
constexpr size_t kNumberOfRvaAndSizesPe32 = 92;
constexpr size_t kNumberOfRvaAndSizesPe32Plus = 108;

// The data directories: 8 bytes each (RVA, size).
constexpr size_t kDataDirectorySize = 8;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kSecurityDirectory = 4;

// A section header.
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionName = 0;
constexpr size_t kSectionNameLength = 8;
constexpr size_t kSectionVirtualSize = 8;
constexpr size_t kSectionVirtualAddress = 12;
constexpr size_t kSectionSizeOfRawData = 16;
constexpr size_t kSectionPointerToRawData = 20;
constexpr size_t kSectionRelocationsAndLineNumbers = 24;  // 12 bytes, 0 in an image
constexpr size_t kSectionCharacteristics = 36;
constexpr uint32_t kInitializedDataReadable = 0x40000040u;

// The page of the loaders that map a section straight from the file only
// when its raw data starts on one.
constexpr uint32_t kPageSize = 4096;

}  // namespace pe
