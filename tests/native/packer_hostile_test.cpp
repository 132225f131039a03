// The packer's reader on hostile packages: resource trees that reach a
// directory twice or share data, and records whose counts and sizes lie.
// Each must be answered quickly, with bounded memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/record_format.h"
#include "packer/file_entry_writer.h"
#include "packer/pack_error.h"
#include "packer/package_reader.h"
#include "packer/pe_resources.h"
#include "packer/record_encoder.h"
#include "packer_fixtures.h"
#include "pe_image_fixture.h"

namespace {

using pe_image_fixture::kSectionRva;
using pe_image_fixture::peImage;
using pe_image_fixture::put16;
using pe_image_fixture::put32;

constexpr uint32_t kSubdirectory = 0x80000000u;

// A tree given as directories of (ID, target) entries: a target >= 0 is a
// directory's index, ~k the data entry k. Every data entry points at `blob`
// bytes of its own, or all at the same ones when `shareData` is set.
struct Tree {
  std::vector<std::vector<std::pair<uint16_t, int>>> directories;
  size_t dataEntries = 1;
  size_t blob = 8;
  bool shareData = false;

  Bytes section() const {
    std::vector<uint32_t> at;
    uint32_t end = 0;
    for (const auto& d : directories) {
      at.push_back(end);
      end += 16 + 8 * uint32_t(d.size());
    }
    const uint32_t dataEntriesAt = end;
    const uint32_t blobsAt = dataEntriesAt + 16 * uint32_t(dataEntries);
    const size_t blobs = shareData ? 1 : dataEntries;
    Bytes s(blobsAt + blobs * blob, 0x5A);
    for (size_t i = 0; i < directories.size(); ++i) {
      std::fill(s.begin() + at[i], s.begin() + at[i] + 16, 0);
      put16(s, at[i] + 14, uint16_t(directories[i].size()));
      for (size_t e = 0; e < directories[i].size(); ++e) {
        const auto [id, target] = directories[i][e];
        put32(s, at[i] + 16 + 8 * e, id);
        put32(s, at[i] + 20 + 8 * e,
              target >= 0 ? at[size_t(target)] | kSubdirectory : dataEntriesAt + 16 * uint32_t(~target));
      }
    }
    for (size_t k = 0; k < dataEntries; ++k) {
      const uint32_t entry = dataEntriesAt + 16 * uint32_t(k);
      put32(s, entry, kSectionRva + blobsAt + uint32_t((shareData ? 0 : k) * blob));
      put32(s, entry + 4, uint32_t(blob));
      put32(s, entry + 8, 0);
      put32(s, entry + 12, 0);
    }
    return s;
  }
};

// n entries with IDs 1..n, all to one target.
std::vector<std::pair<uint16_t, int>> fan(int n, int target) {
  std::vector<std::pair<uint16_t, int>> entries;
  for (int i = 0; i < n; ++i) entries.emplace_back(uint16_t(i + 1), target);
  return entries;
}

TEST(PackerHostile, ResourceTrees) {
  struct Case {
    const char* what;
    Tree tree;
    size_t resources;     // when read
    const char* refusal;  // or the reason it is refused
  } cases[] = {
      {"one leaf", {{{{10, 1}}, {{1, 2}}, {{0, ~0}}}}, 1, nullptr},
      {"two leaves, two blobs", {{{{10, 1}}, {{1, 2}}, {{0, ~0}, {9, ~1}}}, 2}, 2, nullptr},
      {"a name directory reached from two types",
       {{{{10, 1}, {11, 1}}, {{1, 2}}, {{0, ~0}}}},
       0,
       "a directory reached twice"},
      // Three levels of 40 entries, each level sharing one directory: 64000
      // leaves from 1 KB of tree.
      {"every level shares one directory", {{fan(40, 1), fan(40, 2), fan(40, ~0)}}, 0, "a directory reached twice"},
      {"a language entry back to the root", {{{{10, 1}}, {{1, 2}}, {{0, 0}}}}, 0, "directory below the language level"},
      // 30 leaves on one 1000-byte blob: 30 KB listed from a 2 KB image.
      {"every leaf on one large blob",
       {{{{10, 1}}, {{1, 2}}, fan(30, ~0)}, 1, 1000, true},
       0,
       "more resource data than the image holds"},
  };
  for (const Case& c : cases) {
    const Bytes image = peImage(c.tree.section());
    if (c.refusal == nullptr) {
      EXPECT_EQ(readResources(image, "pkg").size(), c.resources) << c.what;
      continue;
    }
    try {
      const size_t n = readResources(image, "pkg").size();
      ADD_FAILURE() << c.what << ": read " << n << " resources";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// 40 name entries that all name one string of 1000 characters: 80 KB of
// names from a 3 KB tree.
TEST(PackerHostile, ManyEntriesNamingOneLongString) {
  Tree tree;
  tree.directories.push_back({{10, 1}});
  tree.directories.push_back({});
  for (int i = 0; i < 40; ++i) {
    tree.directories[1].emplace_back(uint16_t(i + 1), 2 + i);
    tree.directories.push_back({{0, ~0}});
  }
  tree.shareData = true;
  Bytes section = tree.section();
  const uint32_t names = 24;  // the name directory: after the root's one entry
  const uint32_t string = uint32_t(section.size());
  section.resize(section.size() + 2 + 2 * 1000, 'n');
  put16(section, string, 1000);
  put16(section, names + 12, 40);
  put16(section, names + 14, 0);
  for (uint32_t i = 0; i < 40; ++i) put32(section, names + 16 + 8 * i, string | kSubdirectory);
  try {
    readResources(peImage(section), "pkg");
    ADD_FAILURE() << "read";
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find("more names than the resource data holds"), std::string::npos) << e.what();
  }
}

TEST(PackerHostile, RootCountBeyondTheData) {
  Bytes section = Tree{{{{10, 1}}, {{1, 2}}, {{0, ~0}}}}.section();
  put16(section, 12, 0xFFFF);  // named entries the tree does not hold
  EXPECT_THROW(readResources(peImage(section), "pkg"), PackError);
}

// Packages with lying records, made with the packer's own writer.
Bytes package(const std::vector<std::pair<std::string, Bytes>>& records) {
  std::vector<Resource> resources;
  for (const auto& [key, bytes] : records)
    resources.push_back({ResourceId::fromName(kRecordType), ResourceId::fromName(key), 0, 0, bytes});
  const Bytes empty = peImage(Tree{{{}}, 0}.section());
  return writeResources(empty, resources, "pkg");
}

Bytes int32Record(int32_t v) {
  Bytes payload(4);
  writeLe32(payload.data(), v);
  return encodeRecord(payload, Compression::Stored);
}

TEST(PackerHostile, VerifyStopsAtTheFirstMissingEntry) {
  packer_fixtures::ScratchDir dir;
  const auto key = packer_fixtures::makeRsaKey(dir, "k");
  const Bytes entry = encodeRecord(buildFileEntry("name", {'x'}), Compression::Stored);
  // A stream of a few bytes that claims 2^31 - 1: refused before a buffer.
  Bytes huge = encodeRecord(Bytes(4096, 0), Compression::Deflate);
  writeLe32(huge.data(), INT32_MAX);

  using Checks = std::vector<std::pair<std::string, EntryCheck::Outcome>>;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> records;
    Checks expected;
  } cases[] = {
      {"a count of 2^31 - 1 and no entries",
       {{"QELDATACOUNT", int32Record(INT32_MAX)}},
       {{"QELDATA00000", EntryCheck::Unreadable}}},
      {"the second of three missing",
       {{"QELDATACOUNT", int32Record(3)}, {"QELDATA00000", entry}, {"QELDATA00002", entry}},
       {{"QELDATA00000", EntryCheck::Unsigned}, {"QELDATA00001", EntryCheck::Unreadable}}},
      {"an entry claiming 2^31 - 1 bytes",
       {{"QELDATACOUNT", int32Record(1)}, {"QELDATA00000", huge}},
       {{"QELDATA00000", EntryCheck::Unreadable}}},
  };
  for (const Case& c : cases) {
    Checks got;
    for (const EntryCheck& check : verifyPackage(package(c.records), "pkg", key.publicPem, "0123456789ABCDEF"))
      got.emplace_back(check.key, check.outcome);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
