// The PE resource writer on real mingw executables (PE32 and PE32+, with the
// resource section last or not), checked with our reader, with objdump as an
// independent reader, and against ld's own checksum.
#include <gtest/gtest.h>

#include <algorithm>

#include "package/record_format.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/pe_resources.h"
#include "packer_fixtures.h"

using namespace packer_fixtures;

namespace {

// Resource type numbers from the PE format, used to look up the stub's string, data and version
// resources; only kRtRcdata and kRtVersion are used below.
constexpr uint16_t kRtString = 6, kRtRcdata = 10, kRtVersion = 16;

// readLe32's result is cast to uint32_t, so header fields compare as unsigned against the writer's
// checksum and sizes.
uint32_t le32At(const Bytes& b, size_t at) { return uint32_t(readLe32(b.data() + at)); }

// A straightforward reference: 16-bit words summed with end-around carry,
// checksum field as zero, plus the length.
uint32_t referenceChecksum(Bytes image, size_t field) {
  // The length is taken before the odd-size padding below, so a 1001-byte image adds 1001, not
  // 1002.
  const uint32_t length = uint32_t(image.size());
  // The image is taken by value, so zeroing the checksum field here leaves the caller's bytes as
  // they were.
  std::fill(image.begin() + long(field), image.begin() + long(field) + 4, 0);
  // Pads an odd-length image with a zero byte, so the last word is that byte alone with a zero
  // high byte.
  if (image.size() % 2) image.push_back(0);
  uint32_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    // Shift binds tighter than |, so the even byte is the low half: bytes 0x34 0x12 give the word
    // 0x1234.
    sum += uint32_t(image[i] | image[i + 1] << 8);
    // Folds the carry back in after each word. For example 0xFFFF + 0x0002 = 0x10001 becomes
    // 0x0001 + 0x0001 = 0x0002, so sum stays within 16 bits between steps.
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return sum + length;
}

Resource qelRecord(const std::string& key, const Bytes& payload) {
  Resource r;
  r.type = ResourceId::fromName("QEL");
  // The name comes from recordResourceName rather than the key as given; the test below expects
  // key qelData00000 to show up as QELDATA00000.
  r.name = ResourceId::fromName(recordResourceName(key));
  r.data = encodeRecord(payload, Compression::Auto);
  return r;
}

// Matches on type and name only, so any language of the resource counts.
bool hasResource(const std::vector<Resource>& all, const ResourceId& type, const ResourceId& name) {
  return std::any_of(all.begin(), all.end(),
                     [&](const Resource& r) { return resourceIdEqual(r.type, type) && resourceIdEqual(r.name, name); });
}

struct StubCase {
  const char* label;
  StubKind kind;
  bool pe32Plus;
  // True when the stub's .rsrc is already its last section, so the writer replaces it instead of
  // appending a section header.
  bool inPlace;
};

const StubCase kStubs[] = {
    {"PE32, appended section", StubKind::Pe32, false, false},
    {"PE32+, appended section", StubKind::Pe32Plus, true, false},
    {"PE32, resource section rewritten in place", StubKind::Pe32RsrcLast, false, true},
};

TEST(PackerPe, OurChecksumMatchesTheLinkersOnRealStubs) {
  for (const StubCase& c : kStubs) {
    SCOPED_TRACE(c.label);
    const Bytes stub = readFileBytes(stubPath(c.kind));
    const PeLayout layout = parsePeLayout(stub, "stub");
    EXPECT_EQ(layout.pe32Plus, c.pe32Plus);
    const size_t field = layout.optionalHeaderOffset + kChecksumFieldOffset;
    // Without this, a stub whose field held zero would let both checksum comparisons below pass on
    // a trivial value.
    ASSERT_NE(le32At(stub, field), 0u) << "ld writes a checksum into mingw executables";
    EXPECT_EQ(computePeChecksum(stub, field), le32At(stub, field));
    EXPECT_EQ(referenceChecksum(stub, field), le32At(stub, field));
  }
}

TEST(PackerPe, KeepsTheStubsResourcesAddsTheRecordsAndFixesTheHeaders) {
  for (const StubCase& c : kStubs) {
    SCOPED_TRACE(c.label);
    const Bytes stub = readFileBytes(stubPath(c.kind));
    std::vector<Resource> resources = readResources(stub, "stub");
    ASSERT_TRUE(hasResource(resources, ResourceId::fromId(kRtVersion), ResourceId::fromId(1)));
    ASSERT_TRUE(hasResource(resources, ResourceId::fromId(kRtRcdata), ResourceId::fromName("STUBDATA")));
    // Copied before the records are appended, so the loop below checks only the stub's own
    // resources.
    const std::vector<Resource> original = resources;
    resources.push_back(qelRecord("qelDataCount", {2, 0, 0, 0}));
    resources.push_back(qelRecord("qelStartup", toBytes(std::string("/q\0", 3))));
    resources.push_back(qelRecord("qelData00000", Bytes(70000, 'z')));

    const Bytes out = writeResources(stub, resources, "stub");
    const PeLayout in = parsePeLayout(stub, "stub");
    const PeLayout layout = parsePeLayout(out, "out");
    const size_t opt = layout.optionalHeaderOffset;

    // Every original resource survives byte for byte, and the records are there.
    const std::vector<Resource> written = readResources(out, "out");
    // Exactly three more: the writer neither drops nor merges any of the entries it was given.
    ASSERT_EQ(written.size(), original.size() + 3);
    for (const Resource& r : original) {
      auto it = std::find_if(written.begin(), written.end(), [&](const Resource& w) {
        // Language is matched too, since one type and name can appear once per language.
        return resourceIdEqual(w.type, r.type) && resourceIdEqual(w.name, r.name) && w.language == r.language;
      });
      ASSERT_NE(it, written.end()) << r.type.text() << "/" << r.name.text();
      EXPECT_EQ(it->data, r.data);
      EXPECT_EQ(it->codePage, r.codePage);
    }
    EXPECT_TRUE(hasResource(written, ResourceId::fromName("QEL"), ResourceId::fromName("QELDATA00000")));

    // The section table grows by one exactly when .rsrc was not last.
    EXPECT_EQ(layout.sectionCount, in.sectionCount + (c.inPlace ? 0 : 1));
    // Section headers are 40 bytes each, so the last one starts at index sectionCount - 1.
    const size_t last = layout.sectionTableOffset + 40 * (layout.sectionCount - 1);
    // Only the five visible characters of the 8-byte name field are compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[last]), 5), ".rsrc");
    const uint32_t rsrcVa = le32At(out, last + 12), rsrcVirtualSize = le32At(out, last + 8);
    const uint32_t rsrcRaw = le32At(out, last + 20), rsrcRawSize = le32At(out, last + 16);
    // Data directory entries are 8 bytes each; entry 2, the resource table, holds its RVA at +16
    // and its size at +20, and both must name the .rsrc section.
    EXPECT_EQ(le32At(out, layout.dataDirectoryOffset + 16), rsrcVa);
    EXPECT_EQ(le32At(out, layout.dataDirectoryOffset + 20), rsrcVirtualSize);
    EXPECT_EQ(rsrcRaw % layout.fileAlignment, 0u);
    EXPECT_EQ(rsrcRaw % 4096, 0u) << "the records' raw data starts on a page, so that loaders map it";
    EXPECT_EQ(rsrcRawSize % layout.fileAlignment, 0u);
    EXPECT_EQ(rsrcVa % layout.sectionAlignment, 0u);
    // The resource section's raw data must end exactly at the end of the file, with nothing
    // written after it.
    EXPECT_EQ(size_t(rsrcRaw) + rsrcRawSize, out.size());
    const uint32_t sizeOfImage = le32At(out, opt + 56);
    // SizeOfImage is the end of the last section rounded up to the section alignment. With rsrcVa
    // 0x5000, virtual size 0x1234 and alignment 0x1000, (0x6234 + 0xFFF) / 0x1000 * 0x1000 gives
    // 0x7000.
    EXPECT_EQ(sizeOfImage, (rsrcVa + rsrcVirtualSize + layout.sectionAlignment - 1) / layout.sectionAlignment *
                               layout.sectionAlignment);
    // SizeOfInitializedData grows by the new section's raw size (less the
    // replaced one's when rewritten in place).
    const size_t inLast = in.sectionTableOffset + 40 * (in.sectionCount - 1);
    // Read at raw-size offset +16 of the stub's last section header, which in the in-place case is
    // the .rsrc being replaced.
    const uint32_t replacedRaw = c.inPlace ? le32At(stub, inLast + 16) : 0;
    EXPECT_EQ(le32At(out, opt + 8), le32At(stub, opt + 8) + rsrcRawSize - replacedRaw);
    // Timestamps and everything before the section table are the stub's.
    EXPECT_EQ(le32At(out, layout.optionalHeaderOffset - 16), le32At(stub, in.optionalHeaderOffset - 16));
    // Checked after all other header edits, since any change to the image changes the checksum.
    EXPECT_EQ(le32At(out, opt + kChecksumFieldOffset), referenceChecksum(out, opt + kChecksumFieldOffset));
  }
}

TEST(PackerPe, ObjdumpReadsTheWrittenTree) {
  // One scratch directory for all stubs; each pass overwrites out.exe.
  ScratchDir dir;
  for (const StubCase& c : kStubs) {
    SCOPED_TRACE(c.label);
    const Bytes stub = readFileBytes(stubPath(c.kind));
    std::vector<Resource> resources = readResources(stub, "stub");
    resources.push_back(qelRecord("qelDataCount", {0, 0, 0, 0}));
    resources.push_back(qelRecord("qelState", toBytes("[state]\r\ntitle=T\r\n")));
    const std::string out = dir / "out.exe";
    writeBytes(out, writeResources(stub, resources, "stub"));
    int status = 0;
    // objdump -p parses the resource tree independently of readResources; a nonzero status means
    // it failed on the file.
    const std::string dump = runCommand("x86_64-w64-mingw32-objdump -p " + out, &status);
    ASSERT_EQ(status, 0) << dump;
    // The strings cover a named type, names from both the new records and the stub, and a numeric
    // ID entry.
    for (const char* expected : {"name: [val:", "QEL,", "QELDATACOUNT,", "QELSTATE,", "STUBDATA,", "ID: 0x000010"})
      EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
  }
}

TEST(PackerPe, DirectoryEntriesAreSortedAsTheLoaderSearchesThem) {
  // The order shows the rules under test. Names come before IDs at each level, and names compare
  // without regard to case, so ABC sorts before abd. A name that is a prefix sorts first, so
  // QELDATA comes before QELDATA00000. IDs sort numerically: 3, 16, 300.
  const std::vector<std::pair<ResourceId, ResourceId>> expectedOrder = {
      {ResourceId::fromName("ABC"), ResourceId::fromId(1)},
      {ResourceId::fromName("abd"), ResourceId::fromId(1)},
      {ResourceId::fromName("QEL"), ResourceId::fromName("QELDATA")},
      {ResourceId::fromName("QEL"), ResourceId::fromName("QELDATA00000")},
      {ResourceId::fromName("QEL"), ResourceId::fromName("QELDATACOUNT")},
      {ResourceId::fromName("QEL"), ResourceId::fromId(3)},
      {ResourceId::fromId(3), ResourceId::fromId(1)},
      {ResourceId::fromId(16), ResourceId::fromId(1)},
      {ResourceId::fromId(300), ResourceId::fromId(2)},
  };
  // Fed in reverse, so sorting is the writer's work.
  std::vector<Resource> resources;
  // Reversed input means a writer that kept the given order would fail every index.
  for (auto it = expectedOrder.rbegin(); it != expectedOrder.rend(); ++it) {
    Resource r;
    r.type = it->first;
    r.name = it->second;
    // Each entry's data spells its own type and name, so the data check shows payloads moved
    // together with their directory entries.
    r.data = toBytes(it->first.text() + "/" + it->second.text());
    resources.push_back(r);
  }
  const Bytes out = writeResources(readFileBytes(stubPath(StubKind::Pe32)), resources, "stub");
  const std::vector<Resource> written = readResources(out, "out");
  ASSERT_EQ(written.size(), expectedOrder.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i].type.text(), expectedOrder[i].first.text()) << i;
    EXPECT_EQ(written[i].name.text(), expectedOrder[i].second.text()) << i;
    // Because the input was reversed, written entry i came from resources[size - 1 - i]. With 9
    // entries, written[0] must carry resources[8]'s data.
    EXPECT_EQ(written[i].data, resources[expectedOrder.size() - 1 - i].data) << i;
  }
}

TEST(PackerPe, ResourceIdOrder) {
  const struct {
    ResourceId a, b;
    bool less;
  } cases[] = {
      {ResourceId::fromName("Z"), ResourceId::fromId(1), true},
      {ResourceId::fromId(1), ResourceId::fromName("A"), false},
      {ResourceId::fromName("abc"), ResourceId::fromName("ABD"), true},
      {ResourceId::fromName("ABC"), ResourceId::fromName("abc"), false},
      {ResourceId::fromName("AB"), ResourceId::fromName("ABC"), true},
      {ResourceId::fromName("A_"), ResourceId::fromName("Aa"), false},  // 'a' compares as 'A' (0x41), before '_' (0x5F)
      {ResourceId::fromId(2), ResourceId::fromId(10), true},
      {ResourceId::fromId(10), ResourceId::fromId(10), false},
  };
  // The cases pin names before IDs, case-insensitive letters, a shorter prefix first, numeric ID
  // order, and that equal IDs are not less.
  for (const auto& c : cases) EXPECT_EQ(resourceIdLess(c.a, c.b), c.less) << c.a.text() << " < " << c.b.text();
}

TEST(PackerPe, RefusesImagesItCannotWriteSafely) {
  const Bytes stub32 = readFileBytes(stubPath(StubKind::Pe32));
  const PeLayout layout = parsePeLayout(stub32, "stub");

  Bytes signedStub = stub32;  // a security directory entry, as signing leaves it
  // Data directory entry 4, the security directory, given a file offset (the file size) and a
  // nonzero size.
  writeLe32(&signedStub[layout.dataDirectoryOffset + 8 * 4], int32_t(stub32.size()));
  writeLe32(&signedStub[layout.dataDirectoryOffset + 8 * 4 + 4], 0x100);

  Bytes noRoom = stub32;  // something occupies the bytes after the section table
  // A nonzero byte just past the last section header leaves no free 40 bytes for another header.
  noRoom[layout.sectionTableOffset + 40 * layout.sectionCount + 3] = 1;

  Bytes badMagic = stub32;
  // The low byte of the magic becomes 0x07, so the magic is neither 0x10b nor 0x20b.
  badMagic[layout.optionalHeaderOffset] = 0x07;

  // Dropping the last 600 bytes leaves section raw data that the headers still place beyond the
  // file's end.
  Bytes truncated(stub32.begin(), stub32.end() - 600);

  // The e_lfanew field at 0x3c stays zero, so the PE signature is looked for at offset 0, where
  // "MZ" stands.
  Bytes mzOnly(128, 0);
  mzOnly[0] = 'M';
  mzOnly[1] = 'Z';

  const struct {
    const char* label;
    Bytes image;
    const char* message;
  } cases[] = {
      {"text file", toBytes("just some text, not an executable at all; long enough to have a header....."),
       "not a PE file"},
      {"MZ without PE", mzOnly, "no PE signature"},
      {"unknown magic", badMagic, "optional header magic"},
      {"truncated", truncated, "past the end of the file"},
      {"signed", signedStub, "Authenticode signature"},
      {"no room for a section header", noRoom, "no room in the PE header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      // An empty resource list, so each refusal must come from checking the image itself.
      writeResources(c.image, {}, "stub.exe");
      ADD_FAILURE() << "accepted";
    } catch (const PackError& e) {
      // Every message must start with the label passed in, followed by a colon and a space.
      EXPECT_NE(std::string(e.what()).find("stub.exe: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
