/*
 * Reads a PE image's resource tree into flat Resource records and writes a new tree back as one
 * resource section. On the read side, parsePeLayout checks the headers, readResources finds the
 * resource data directory, and TreeReader walks the three levels with caps on revisits, entries,
 * names and data. On the write side, planResources runs the numbered steps in order: check the
 * image, merge the resources into sorted maps, choose where the section goes, serialize the
 * tables, then patch the section header and optional header. writeResources then lays each
 * resource's bytes at its planned offset. PeChecksum sums 16-bit words and adds the length last.
 */
#include "packer/pe_resources.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "package/record_format.h"
#include "packer/pack_error.h"
#include "packer/pe_format.h"

namespace {

// In a name field this bit marks an offset to a string; in a target field it marks an offset to a
// subdirectory. Both offsets count from the start of the resource data.
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
// Section names are 8 bytes padded with zeros; the old name fills all eight and has no terminator.
constexpr char kResourceSectionName[pe::kSectionNameLength] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
constexpr char kOldResourceSectionName[pe::kSectionNameLength] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};

// These helpers do no bounds checks, so callers must first prove the range lies inside `b` (see
// need() and parsePeLayout).
uint16_t le16(const Bytes& b, size_t at) { return readLe16(b.data() + at); }
uint32_t le32(const Bytes& b, size_t at) { return uint32_t(readLe32(b.data() + at)); }
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) { writeLe32(b.data() + at, int32_t(v)); }

// Computed in 64 bits so a value near 2^32 does not wrap before the division; alignUp(0x1234,
// 0x1000) gives 0x2000. `alignment` must not be 0, and parsePeLayout rejects zero alignments.
uint32_t alignUp(uint32_t value, uint32_t alignment) {
  return uint32_t((uint64_t(value) + alignment - 1) / alignment * alignment);
}
// v & (v - 1) clears the lowest set bit: 0x200 & 0x1ff is 0, but 0x300 & 0x2ff is 0x200.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The four section header fields the packer uses, plus where the header sits so a writer can patch
// or rename it.
struct Section {
  size_t headerOffset;
  uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
};

// parsePeLayout has already checked that the whole section table lies in the image, so these reads
// stay in range.
std::vector<Section> readSections(const Bytes& image, const PeLayout& layout) {
  std::vector<Section> sections;
  for (uint16_t i = 0; i < layout.sectionCount; ++i) {
    const size_t at = layout.sectionTableOffset + i * pe::kSectionHeaderSize;
    sections.push_back({at, le32(image, at + pe::kSectionVirtualSize), le32(image, at + pe::kSectionVirtualAddress),
                        le32(image, at + pe::kSectionSizeOfRawData), le32(image, at + pe::kSectionPointerToRawData)});
  }
  return sections;
}

// File offset of `length` bytes at `rva`, when a section's raw data holds them.
std::optional<size_t> rvaToOffset(const std::vector<Section>& sections, const Bytes& image, uint32_t rva,
                                  uint32_t length) {
  // The first section whose raw data covers all of [rva, rva + length) wins; bytes past a
  // section's raw size are never found. Example: a section at VA 0x3000 with raw size 0x400 at
  // offset 0x1200 maps rva 0x3100, length 0x80, to offset 0x1300.
  for (const Section& s : sections) {
    if (rva < s.virtualAddress) continue;
    const uint64_t delta = uint64_t(rva) - s.virtualAddress;
    if (delta + length > s.rawSize) continue;
    const uint64_t offset = uint64_t(s.rawOffset) + delta;
    // A section that covers the range but whose raw data runs past the file ends the search; later
    // sections are not tried.
    if (offset + length > image.size()) return std::nullopt;
    return size_t(offset);
  }
  return std::nullopt;
}

// Used only for ordering, so names that differ only in ASCII case compare equal.
std::u16string upperCased(const std::u16string& s) {
  std::u16string u = s;
  for (auto& c : u) c = asciiUpper(c);
  return u;
}

// Holds references to the image, sections and label, so it lives only for one read() call. `base_`
// is the file offset of the resource data, and `size_` is its length from the data directory.
// Every tree offset is relative to `base_` and is checked against `size_`.
class TreeReader {
 public:
  TreeReader(const Bytes& image, const std::vector<Section>& sections, size_t base, uint32_t size,
             const std::string& label)
      : image_(image), sections_(sections), base_(base), size_(size), label_(label) {}

  // `path` is reused across the walk; each leaf takes a copy of it when it is made.
  std::vector<Resource> read() {
    std::vector<Resource> out;
    Resource path;
    walk(0, 0, path, out);
    return out;
  }

 private:
  [[noreturn]] void malformed(const std::string& what) const {
    throw PackError(label_ + ": malformed resource directory (" + what + ")");
  }
  // The sum is done in 64 bits so it cannot wrap. readResources has already ensured that base_ +
  // size_ lies inside the image.
  void need(uint64_t offset, uint64_t length) const {
    if (offset + length > size_) malformed("entry outside the resource data");
  }

  // An ID entry keeps its low 16 bits. A named entry points at a 16-bit unit count followed by
  // that many UTF-16 units, with no terminator.
  ResourceId idOf(uint32_t nameField) {
    if (!(nameField & kSubdirectoryFlag)) return ResourceId::fromId(uint16_t(nameField));
    const uint32_t at = nameField & ~kSubdirectoryFlag;
    need(at, 2);
    const uint16_t length = le16(image_, base_ + at);
    need(uint64_t(at) + 2, uint64_t(length) * 2);
    // Many entries may name one long string: each reading counts.
    nameBytes_ += 2 + uint64_t(length) * 2;
    if (nameBytes_ > size_) malformed("more names than the resource data holds");
    ResourceId id;
    id.named = true;
    for (uint16_t i = 0; i < length; ++i) id.name.push_back(char16_t(le16(image_, base_ + at + 2 + 2 * i)));
    return id;
  }

  // Windows' tree has exactly three levels: type, name, language. A hostile
  // tree can point several entries at one directory and so list its leaves
  // over and over from a few kilobytes: a directory reached twice is refused,
  // and the entries and the data read are capped by what the bytes can hold.
  void walk(uint32_t directory, int level, Resource& path, std::vector<Resource>& out) {
    // A directory is a 16-byte header: named-entry count at +12, ID-entry count at +14, then 8
    // bytes per entry.
    need(directory, 16);
    // The visited set also stops cycles, since a loop would have to reach some directory again.
    if (!visited_.insert(directory).second) malformed("a directory reached twice");
    const size_t at = base_ + directory;
    // Two 16-bit counts, so at most 131070 entries in one directory.
    const uint32_t count = uint32_t(le16(image_, at + 12)) + le16(image_, at + 14);
    need(uint64_t(directory) + 16, uint64_t(count) * 8);
    entries_ += count;
    // Each entry takes 8 bytes, so the total over all directories cannot honestly exceed size_/8.
    if (entries_ * 8 > size_) malformed("more entries than the resource data holds");
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = at + 16 + 8 * i;
      const uint32_t nameField = le32(image_, entry);
      const uint32_t target = le32(image_, entry + 4);
      const ResourceId id = idOf(nameField);
      // Levels 0 and 1 must point to subdirectories. The id goes into path.type or path.name and
      // is overwritten by the next sibling.
      if (level < 2) {
        if (!(target & kSubdirectoryFlag)) malformed("data entry above the language level");
        (level == 0 ? path.type : path.name) = id;
        walk(target & ~kSubdirectoryFlag, level + 1, path, out);
        continue;
      }
      // Level 2 holds data entries keyed by numeric language IDs.
      if ((target & kSubdirectoryFlag) || id.named) malformed("directory below the language level");
      // A data entry is 16 bytes: data RVA, size, code page and a reserved word. The RVA is an
      // image RVA, not relative to `base_`, which is why it goes through rvaToOffset.
      need(target, 16);
      const uint32_t dataRva = le32(image_, base_ + target);
      const uint32_t dataSize = le32(image_, base_ + target + 4);
      const auto dataOffset = rvaToOffset(sections_, image_, dataRva, dataSize);
      if (!dataOffset) malformed("resource data outside the image");
      // Several entries may share one data block, so the sum of all sizes is capped by the image
      // size to bound the copying.
      dataBytes_ += dataSize;
      if (dataBytes_ > image_.size()) malformed("more resource data than the image holds");
      Resource leaf = path;
      leaf.language = id.id;
      leaf.codePage = le32(image_, base_ + target + 8);
      leaf.data.assign(image_.begin() + long(*dataOffset), image_.begin() + long(*dataOffset + dataSize));
      out.push_back(std::move(leaf));
    }
  }

  const Bytes& image_;
  const std::vector<Section>& sections_;
  size_t base_;
  uint32_t size_;
  const std::string& label_;
  std::set<uint32_t> visited_;
  uint64_t entries_ = 0;
  uint64_t dataBytes_ = 0;
  uint64_t nameBytes_ = 0;
};

// Adapts resourceIdLess for std::map. Keys equal up to ASCII case collapse into one, so mergedTree
// reports them as duplicates.
struct IdLess {
  bool operator()(const ResourceId& a, const ResourceId& b) const { return resourceIdLess(a, b); }
};

// The merged tree, each level sorted as the loader searches it.
using LanguageMap = std::map<uint16_t, const Resource*>;
using NameMap = std::map<ResourceId, LanguageMap, IdLess>;
using TypeMap = std::map<ResourceId, NameMap, IdLess>;

// The section's tables (all of them in `out`) and where in the section each
// resource's data goes.
struct SectionLayout {
  // Root, name and language directories, the data entries and the name strings, but no resource
  // data.
  Bytes out;
  // Offset from the section start, 8-byte aligned, of each resource's data, in the order the data
  // entries were written.
  std::vector<std::pair<uint64_t, const Resource*>> placed;
  // End of the last resource's data; used as the section's virtual size and as the resource
  // directory size.
  uint64_t size = 0;
};

// Layout: all directories breadth-first, then the data entries, then the
// name strings, then the data (8-byte aligned).
SectionLayout layoutSection(const TypeMap& tree, uint32_t sectionRva, const std::string& label) {
  // A 16-byte header plus 8 bytes per entry.
  auto directorySize = [](size_t entries) { return uint32_t(16 + 8 * entries); };
  // Example: one type with one name in two languages gives 24 + 24 + 32 = 80 bytes of directories.
  // With two data entries of 16 bytes, dataEntriesEnd is 112.
  uint32_t directoriesEnd = directorySize(tree.size());
  size_t leafCount = 0;
  for (const auto& [type, names] : tree) {
    directoriesEnd += directorySize(names.size());
    for (const auto& [name, languages] : names) {
      directoriesEnd += directorySize(languages.size());
      leafCount += languages.size();
    }
  }
  const uint32_t dataEntriesEnd = directoriesEnd + uint32_t(16 * leafCount);

  SectionLayout section;
  Bytes& out = section.out;
  // Name strings are appended past this size by nameField, so they follow the data entries.
  out.resize(dataEntriesEnd);
  uint32_t nextDirectory = directorySize(tree.size());
  uint32_t nextDataEntry = directoriesEnd;
  // A numeric ID goes into the entry as is. A name is appended as count plus units, and its offset
  // is returned with the high bit set. A name used under several parents is stored once per use.
  auto nameField = [&out](const ResourceId& id) -> uint32_t {
    if (!id.named) return id.id;
    const uint32_t at = uint32_t(out.size());
    out.resize(out.size() + 2 + 2 * id.name.size());
    put16(out, at, uint16_t(id.name.size()));
    for (size_t i = 0; i < id.name.size(); ++i) put16(out, at + 2 + 2 * i, uint16_t(id.name[i]));
    return at | kSubdirectoryFlag;
  };
  auto writeDirectoryHeader = [&out](uint32_t at, size_t named, size_t ids) {
    // Characteristics, TimeDateStamp and version stay 0: the output must not
    // depend on the clock.
    put16(out, at + 12, uint16_t(named));
    put16(out, at + 14, uint16_t(ids));
  };
  // Maps keep named keys before IDs, so the first countNamed entries are exactly the named ones
  // the header counts.
  auto countNamed = [](const auto& map) {
    return size_t(std::count_if(map.begin(), map.end(), [](const auto& e) { return e.first.named; }));
  };

  struct PendingLeaf {
    uint32_t dataEntry;
    const Resource* resource;
  };
  std::vector<PendingLeaf> leaves;

  // The root occupies offset 0, and its entries start at 16.
  writeDirectoryHeader(0, countNamed(tree), tree.size() - countNamed(tree));
  // Breadth-first: reserve every name-level directory before the language
  // level so the offsets match the size computation above.
  std::vector<std::pair<uint32_t, const NameMap*>> nameDirectories;
  uint32_t entry = 16;
  for (const auto& [type, names] : tree) {
    const uint32_t directory = nextDirectory;
    nextDirectory += directorySize(names.size());
    put32(out, entry, nameField(type));
    put32(out, entry + 4, directory | kSubdirectoryFlag);
    entry += 8;
    nameDirectories.emplace_back(directory, &names);
  }
  std::vector<std::pair<uint32_t, const LanguageMap*>> languageDirectories;
  // Name-level directories were reserved in type order; the language-level ones are reserved here,
  // after all of them.
  for (const auto& [directory, names] : nameDirectories) {
    writeDirectoryHeader(directory, countNamed(*names), names->size() - countNamed(*names));
    uint32_t e = directory + 16;
    for (const auto& [name, languages] : *names) {
      const uint32_t sub = nextDirectory;
      nextDirectory += directorySize(languages.size());
      put32(out, e, nameField(name));
      put32(out, e + 4, sub | kSubdirectoryFlag);
      e += 8;
      languageDirectories.emplace_back(sub, &languages);
    }
  }
  // Language directories hold IDs only, so their named count is 0.
  for (const auto& [directory, languages] : languageDirectories) {
    writeDirectoryHeader(directory, 0, languages->size());
    uint32_t e = directory + 16;
    for (const auto& [language, resource] : *languages) {
      put32(out, e, language);
      put32(out, e + 4, nextDataEntry);
      e += 8;
      leaves.push_back({nextDataEntry, resource});
      nextDataEntry += 16;
    }
  }
  // Data starts after the name strings.
  uint64_t end = out.size();
  for (const PendingLeaf& leaf : leaves) {
    // Rounds up to 8: an end of 0x7a gives 0x80.
    const uint64_t at = (end + 7) / 8 * 8;
    const uint64_t size = leaf.resource->size();
    if (sectionRva + at + size > 0xffffffffu) throw PackError(label + ": the package does not fit a PE image");
    // The stored RVA is image-relative, as the loader reads it: section RVA plus offset.
    put32(out, leaf.dataEntry, uint32_t(sectionRva + at));
    put32(out, leaf.dataEntry + 4, uint32_t(size));
    put32(out, leaf.dataEntry + 8, leaf.resource->codePage);
    section.placed.emplace_back(at, leaf.resource);
    end = at + size;
  }
  section.size = end;
  return section;
}

}  // namespace

// Each byte becomes one UTF-16 unit, so bytes above 0x7F map to U+0080..U+00FF.
ResourceId ResourceId::fromName(const std::string& ascii) {
  ResourceId id;
  id.named = true;
  for (unsigned char c : ascii) id.name.push_back(char16_t(c));
  return id;
}

// Non-ASCII units print as '?', so two different names can print alike.
std::string ResourceId::text() const {
  if (!named) return "#" + std::to_string(id);
  std::string s;
  for (char16_t c : name) s.push_back(c < 0x80 ? char(c) : '?');
  return s;
}

// Names sort before IDs. For names, std::u16string's lexicographic order puts a prefix before its
// extensions, after ASCII upper-casing.
bool resourceIdLess(const ResourceId& a, const ResourceId& b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  return upperCased(a.name) < upperCased(b.name);
}

// True for "ABC" and "abc".
bool resourceIdEqual(const ResourceId& a, const ResourceId& b) {
  return !resourceIdLess(a, b) && !resourceIdLess(b, a);
}

PeLayout parsePeLayout(const Bytes& image, const std::string& label) {
  auto notPe = [&label](const std::string& why) { return PackError(label + ": not a PE file (" + why + ")"); };
  // 64 bytes guarantees the 4-byte field at 0x3c can be read.
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') throw notPe("no MZ header");
  const uint32_t peOffset = le32(image, pe::kNewHeaderOffset);
  // The signature plus the 20-byte file header must lie in the file.
  if (uint64_t(peOffset) + pe::kOptionalHeaderStart > image.size() || le32(image, peOffset) != pe::kSignature)
    throw notPe("no PE signature");
  PeLayout layout;
  layout.sectionCount = le16(image, peOffset + pe::kNumberOfSections);
  const uint16_t optionalSize = le16(image, peOffset + pe::kSizeOfOptionalHeader);
  layout.optionalHeaderOffset = peOffset + pe::kOptionalHeaderStart;
  layout.sectionTableOffset = layout.optionalHeaderOffset + optionalSize;
  if (layout.optionalHeaderOffset + 2 > image.size()) throw notPe("truncated optional header");
  const uint16_t magic = le16(image, layout.optionalHeaderOffset + pe::kMagic);
  if (magic != pe::kPe32Magic && magic != pe::kPe32PlusMagic) throw notPe("unknown optional header magic");
  layout.pe32Plus = magic == pe::kPe32PlusMagic;
  // PE32+ widens fields before the count, moving it from 92 to 108.
  const size_t directoryCountOffset = layout.pe32Plus ? pe::kNumberOfRvaAndSizesPe32Plus : pe::kNumberOfRvaAndSizesPe32;
  // Because the section table starts at opt + optionalSize and must end inside the image, every
  // optional header field up to and including the data directories is readable.
  if (optionalSize < directoryCountOffset + 4 ||
      layout.sectionTableOffset + size_t(layout.sectionCount) * pe::kSectionHeaderSize > image.size())
    throw notPe("truncated headers");
  const size_t opt = layout.optionalHeaderOffset;
  layout.sectionAlignment = le32(image, opt + pe::kSectionAlignment);
  layout.fileAlignment = le32(image, opt + pe::kFileAlignment);
  layout.sizeOfHeaders = le32(image, opt + pe::kSizeOfHeaders);
  layout.dataDirectoryCount = le32(image, opt + directoryCountOffset);
  layout.dataDirectoryOffset = opt + directoryCountOffset + 4;
  // Example: a PE32 optional header of 224 bytes holds (224 - 96) / 8 = 16 directories.
  if (layout.dataDirectoryCount > (optionalSize - directoryCountOffset - 4) / pe::kDataDirectorySize)
    throw notPe("data directories exceed the optional header");
  if (!isPowerOfTwo(layout.fileAlignment) || !isPowerOfTwo(layout.sectionAlignment))
    throw notPe("alignment is not a power of two");
  // Later reads of raw data rely on each section lying within the file.
  for (const Section& s : readSections(image, layout))
    if (uint64_t(s.rawOffset) + s.rawSize > image.size()) throw notPe("a section reaches past the end of the file");
  return layout;
}

// Returns an empty list when the header has no resource slot, or the slot's RVA or size is zero.
std::vector<Resource> readResources(const Bytes& image, const std::string& label) {
  const PeLayout layout = parsePeLayout(image, label);
  if (layout.dataDirectoryCount <= pe::kResourceDirectory) return {};
  const size_t dir = layout.dataDirectoryOffset + pe::kDataDirectorySize * pe::kResourceDirectory;
  const uint32_t rva = le32(image, dir);
  const uint32_t size = le32(image, dir + 4);
  if (rva == 0 || size == 0) return {};
  const std::vector<Section> sections = readSections(image, layout);
  // The whole resource data must sit inside one section's raw data.
  const auto base = rvaToOffset(sections, image, rva, size);
  if (!base) throw PackError(label + ": malformed resource directory (outside every section)");
  return TreeReader(image, sections, *base, size, label).read();
}

// Even positions are low bytes and odd positions high bytes of little-endian words. length_
// carries over between calls, so a piece may end mid-word. For example, bytes 01 02 03 add 0x0201
// and 0x0003.
void PeChecksum::add(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i, ++length_) {
    // No folding on the way: 4 GiB of words cannot overflow 64 bits.
    sum_ += (length_ & 1) ? uint32_t(data[i]) << 8 : data[i];
  }
}

// Folds carries until 16 bits remain (0x12345 becomes 0x2346), then adds the file length in bytes.
uint32_t PeChecksum::value() const {
  uint64_t sum = sum_;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return uint32_t(sum + length_);
}

// Three pieces: the bytes before the field, up to four zeros in its place (fewer if the image ends
// sooner), then the rest.
uint32_t computePeChecksum(const Bytes& image, size_t checksumOffset) {
  PeChecksum sum;
  const size_t cut = std::min(checksumOffset, image.size());
  sum.add(image.data(), cut);
  const uint8_t zeros[4] = {};
  const size_t field = std::min<size_t>(4, image.size() - cut);
  sum.add(zeros, field);
  sum.add(image.data() + cut + field, image.size() - cut - field);
  return sum.value();
}

namespace {

// File offset of data directory `index`: 8 bytes per slot.
size_t dataDirectory(const PeLayout& layout, uint32_t index) {
  return layout.dataDirectoryOffset + pe::kDataDirectorySize * index;
}

// Step 1: an image this writer can give new resources.
void checkWritable(const Bytes& image, const PeLayout& layout, const std::string& label) {
  // Without this slot there is nowhere to point at the new tree.
  if (layout.dataDirectoryCount <= pe::kResourceDirectory)
    throw PackError(label + ": the PE header has no resource data directory");
  // A nonzero security directory size means a signature is attached; it covers the file bytes, so
  // rewriting them would make it no longer match.
  if (layout.dataDirectoryCount > pe::kSecurityDirectory &&
      le32(image, dataDirectory(layout, pe::kSecurityDirectory) + 4) != 0)
    throw PackError(
        label +
        ": the stub already carries an Authenticode signature; pack the unsigned stub and sign the package afterwards");
}

// Step 2: the resources as one tree, each type/name/language once.
TypeMap mergedTree(const std::vector<Resource>& resources, const std::string& label) {
  // The tree points into `resources`, which must outlive it. operator[] creates each slot null; a
  // second resource with the same type, name and language finds it set.
  TypeMap tree;
  for (const Resource& r : resources) {
    auto& slot = tree[r.type][r.name][r.language];
    if (slot) throw PackError(label + ": resource " + r.type.text() + "/" + r.name.text() + " appears twice");
    slot = &r;
  }
  return tree;
}

// Where the new resource section goes: over the old one, or appended.
struct Placement {
  // When set, the new section reuses this header and its virtual address.
  const Section* replaced;  // null when a section header is appended
  size_t headerOffset;
  uint32_t rva;
  uint32_t rawOffset;
};

// Step 3: the place of the new section. Its raw data starts on a page, so
// that a loader can map it from the file instead of reading it into memory.
Placement placeSection(const Bytes& image, const PeLayout& layout, const std::vector<Section>& sections,
                       const std::string& label) {
  // Raw data is aligned to at least a page, so a fileAlignment of 0x200 becomes 0x1000.
  const uint32_t rawAlignment = std::max(layout.fileAlignment, pe::kPageSize);
  // The image's end in memory: SizeOfImage, raised to cover each section's larger of virtual and
  // raw size, aligned up.
  uint32_t imageEnd = alignUp(le32(image, layout.optionalHeaderOffset + pe::kSizeOfImage), layout.sectionAlignment);
  uint32_t rawEnd = 0;
  for (const Section& s : sections) {
    imageEnd =
        std::max(imageEnd, alignUp(s.virtualAddress + std::max(s.virtualSize, s.rawSize), layout.sectionAlignment));
    // The end of the last raw data in the file; sections without raw data do not count.
    if (s.rawSize) rawEnd = std::max(rawEnd, s.rawOffset + s.rawSize);
  }

  // The old resource section can be rewritten in place only when it is the
  // last section in every sense and nothing follows it in the file.
  const uint32_t oldResourceRva = le32(image, dataDirectory(layout, pe::kResourceDirectory));
  // In place only when the resource directory starts exactly at the last section's address.
  if (!sections.empty() && oldResourceRva != 0 && oldResourceRva == sections.back().virtualAddress) {
    const Section& last = sections.back();
    const bool lastInImage =
        alignUp(last.virtualAddress + std::max(last.virtualSize, last.rawSize), layout.sectionAlignment) == imageEnd;
    // rawEnd equal to the file size means no overlay follows, so cutting the file at the old
    // section loses nothing.
    const bool lastInFile = last.rawSize != 0 && last.rawOffset + last.rawSize == rawEnd && rawEnd == image.size();
    if (lastInImage && lastInFile)
      return {&last, last.headerOffset, last.virtualAddress, alignUp(last.rawOffset, rawAlignment)};
  }

  // A new header goes right after the last existing one.
  const size_t headerOffset = layout.sectionTableOffset + size_t(layout.sectionCount) * pe::kSectionHeaderSize;
  // The headers end at SizeOfHeaders or at the earliest raw data, whichever is lower; the new
  // header must fit before that.
  uint32_t firstRaw = layout.sizeOfHeaders;
  for (const Section& s : sections)
    if (s.rawSize) firstRaw = std::min(firstRaw, s.rawOffset);
  bool room = headerOffset + pe::kSectionHeaderSize <= firstRaw;
  // The 40 bytes must also be all zero, so nothing else already uses them.
  for (size_t i = headerOffset; room && i < headerOffset + pe::kSectionHeaderSize; ++i) room = image[i] == 0;
  if (!room)
    throw PackError(
        label +
        ": no room in the PE header for one more section header, and the resource section is not the last section");
  // After everything the file holds, overlay included, so no byte moves.
  return {nullptr, headerOffset, imageEnd, alignUp(uint32_t(image.size()), rawAlignment)};
}

// Step 4: the image up to the new section's raw data: the replaced section
// cut off, or one more section header and the old tree left unreferenced.
Bytes imageBeforeSection(const Bytes& image, const PeLayout& layout, const std::vector<Section>& sections,
                         const Placement& place) {
  Bytes out;
  // Bytes from the old section onward are dropped; placeSection found nothing after it. The
  // section count is unchanged because its header is reused.
  if (place.replaced) {
    out.assign(image.begin(), image.begin() + long(place.replaced->rawOffset));
  } else {
    // The old tree stays in the file but is no longer referenced by the data directory.
    out = image;
    // Renaming the old section keeps tools that look for ".rsrc" by name on
    // the live one.
    const uint32_t oldResourceRva = le32(image, dataDirectory(layout, pe::kResourceDirectory));
    for (const Section& s : sections)
      if (oldResourceRva == s.virtualAddress &&
          std::equal(kResourceSectionName, kResourceSectionName + pe::kSectionNameLength,
                     image.begin() + long(s.headerOffset + pe::kSectionName)))
        std::copy(kOldResourceSectionName, kOldResourceSectionName + pe::kSectionNameLength,
                  out.begin() + long(s.headerOffset + pe::kSectionName));
    // The PE signature sits 24 bytes before the optional header.
    const size_t peOffset = layout.optionalHeaderOffset - pe::kOptionalHeaderStart;
    put16(out, peOffset + pe::kNumberOfSections, uint16_t(layout.sectionCount + 1));
  }
  // Only ever grows: the new raw offset is at or past the old section's start, or past the file
  // end.
  out.resize(place.rawOffset, 0);
  return out;
}

// Step 5: the section header of the new section.
void writeSectionHeader(Bytes& out, const Placement& place, uint32_t virtualSize, uint32_t rawSize) {
  const size_t at = place.headerOffset;
  std::copy(kResourceSectionName, kResourceSectionName + pe::kSectionNameLength,
            out.begin() + long(at + pe::kSectionName));
  put32(out, at + pe::kSectionVirtualSize, virtualSize);
  put32(out, at + pe::kSectionVirtualAddress, place.rva);
  put32(out, at + pe::kSectionSizeOfRawData, rawSize);
  put32(out, at + pe::kSectionPointerToRawData, place.rawOffset);
  // Relocation and line-number pointers and counts are zeroed, as in an image.
  std::fill(out.begin() + long(at + pe::kSectionRelocationsAndLineNumbers),
            out.begin() + long(at + pe::kSectionCharacteristics), 0);
  put32(out, at + pe::kSectionCharacteristics, pe::kInitializedDataReadable);
}

// Step 6: the optional header fields that describe the sections and the
// resource directory; the checksum comes last, over the finished image.
void updateOptionalHeader(Bytes& out, const PeLayout& layout, const Placement& place, uint32_t virtualSize,
                          uint32_t rawSize) {
  const size_t opt = layout.optionalHeaderOffset;
  // SizeOfInitializedData loses the replaced section's raw size and gains the new one.
  const uint32_t replacedRaw = place.replaced ? place.replaced->rawSize : 0;
  put32(out, opt + pe::kSizeOfInitializedData, le32(out, opt + pe::kSizeOfInitializedData) - replacedRaw + rawSize);
  // The new section is the last in memory in both placements, so its aligned end is the image
  // size.
  put32(out, opt + pe::kSizeOfImage, alignUp(place.rva + virtualSize, layout.sectionAlignment));
  const size_t resourceDirectory = dataDirectory(layout, pe::kResourceDirectory);
  put32(out, resourceDirectory, place.rva);
  put32(out, resourceDirectory + 4, virtualSize);
  put32(out, opt + pe::kCheckSum, 0);  // summed once the whole file is known
}

}  // namespace

// Placement comes before layout because the data entries need the section's RVA.
ImagePlan planResources(const Bytes& image, const std::vector<Resource>& resources, const std::string& label) {
  const PeLayout layout = parsePeLayout(image, label);
  checkWritable(image, layout, label);
  const TypeMap tree = mergedTree(resources, label);
  const std::vector<Section> sections = readSections(image, layout);
  const Placement place = placeSection(image, layout, sections, label);

  SectionLayout section = layoutSection(tree, place.rva, label);
  // Rounded to the file alignment: a section of 0x1234 bytes with alignment 0x200 takes 0x1400 raw
  // bytes.
  const uint64_t rawSize = (section.size + layout.fileAlignment - 1) / layout.fileAlignment * layout.fileAlignment;
  if (uint64_t(place.rawOffset) + rawSize > 0xffffffffu || uint64_t(place.rva) + section.size > 0xffffffffu)
    throw PackError(label + ": the package does not fit a PE image");

  ImagePlan plan;
  plan.head = imageBeforeSection(image, layout, sections, place);
  // The section header and optional header are patched after the tables are appended; both lie in
  // the headers, before the raw offset.
  plan.head.insert(plan.head.end(), section.out.begin(), section.out.end());
  writeSectionHeader(plan.head, place, uint32_t(section.size), uint32_t(rawSize));
  updateOptionalHeader(plan.head, layout, place, uint32_t(section.size), uint32_t(rawSize));
  plan.checksumOffset = layout.optionalHeaderOffset + pe::kCheckSum;
  // Offsets become absolute file offsets and stay ascending, as laid out.
  for (const auto& [offset, resource] : section.placed) plan.placed.emplace_back(place.rawOffset + offset, resource);
  // The file ends with the new section's padded raw data.
  plan.size = place.rawOffset + rawSize;
  return plan;
}

Bytes writeResources(const Bytes& image, const std::vector<Resource>& resources, const std::string& label) {
  ImagePlan plan = planResources(image, resources, label);
  Bytes out = std::move(plan.head);
  for (const auto& [offset, resource] : plan.placed) {
    // Only in-memory bytes can be copied here; external resources need a writer that streams the
    // plan.
    if (resource->external) throw PackError(label + ": resource " + resource->name.text() + " is not in memory");
    // Growing to the offset zero-fills the 8-byte alignment gap before each resource.
    out.resize(size_t(offset), 0);
    out.insert(out.end(), resource->data.begin(), resource->data.end());
  }
  // Zero padding up to the raw size.
  out.resize(size_t(plan.size), 0);
  // The checksum is taken last, over the finished bytes, with its own field counted as zero.
  put32(out, plan.checksumOffset, computePeChecksum(out, plan.checksumOffset));
  return out;
}
