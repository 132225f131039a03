#pragma once
// Reads and rewrites the resource tree of a PE32 or PE32+ image. The writer
// keeps every resource the image already has, lays the merged tree out in one
// new resource section and fixes the headers that describe it.
#include <cstdint>
#include <string>
#include <vector>

#include "packer/file_io.h"
#include "packer/pe_format.h"

// A resource type, name or language: a UTF-16 name or a 16-bit ID.
struct ResourceId {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;

  static ResourceId fromId(uint16_t id) { return ResourceId{false, id, {}}; }
  static ResourceId fromName(const std::string& ascii);
  std::string text() const;  // the name as narrow text, or "#id"
};

// The order Windows' binary search expects: names first, compared by their
// upper-cased UTF-16 units, a shorter name before its extensions; then IDs
// ascending.
bool resourceIdLess(const ResourceId& a, const ResourceId& b);
bool resourceIdEqual(const ResourceId& a, const ResourceId& b);

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  Bytes data;
  // Set for bytes kept elsewhere (a spill file): `data` stays empty and only
  // writeResourcesTo's caller knows where they are.
  bool external = false;
  uint32_t externalSize = 0;
  uint64_t externalOffset = 0;
  uint64_t size() const { return external ? externalSize : data.size(); }
};

struct PeLayout {
  bool pe32Plus = false;
  size_t optionalHeaderOffset = 0;
  size_t sectionTableOffset = 0;
  uint16_t sectionCount = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t dataDirectoryCount = 0;
  size_t dataDirectoryOffset = 0;
};

// Validates the headers; PackError prefixed with `label` when the bytes are
// not a PE image this writer can handle.
PeLayout parsePeLayout(const Bytes& image, const std::string& label);

// Every resource of the image, in tree order.
std::vector<Resource> readResources(const Bytes& image, const std::string& label);

// The image with its resources replaced by `resources` (which should include
// the ones readResources returned, to keep them). Refuses an image that
// carries an Authenticode signature.
Bytes writeResources(const Bytes& image, const std::vector<Resource>& resources, const std::string& label);

// The image cut for writing in a stream: `head` is every byte before the
// first resource's data, then each of `placed` at its file offset (ascending),
// zeros between them and up to `size`. The checksum field in `head` is 0, to
// be filled in from PeChecksum over the whole file.
struct ImagePlan {
  Bytes head;
  std::vector<std::pair<uint64_t, const Resource*>> placed;
  uint64_t size = 0;
  size_t checksumOffset = 0;
};

// The plan behind writeResources; the resources may be external. `resources`
// must outlive the plan.
ImagePlan planResources(const Bytes& image, const std::vector<Resource>& resources, const std::string& label);

// The PE checksum of the image with the checksum field taken as zero.
uint32_t computePeChecksum(const Bytes& image, size_t checksumOffset);

// The same sum fed in order, piece by piece, the checksum field as zeros.
class PeChecksum {
 public:
  void add(const uint8_t* data, size_t size);
  uint32_t value() const;

 private:
  uint64_t sum_ = 0, length_ = 0;
};

// Offset of the checksum field in the optional header.
constexpr size_t kChecksumFieldOffset = pe::kCheckSum;
