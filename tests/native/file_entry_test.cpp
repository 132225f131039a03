/*
 * Tests the file entry format: an 8-byte lead of name length and data size, an optional byte and
 * 4-byte directory index, a NUL-terminated name, then the data. parseFileEntry checks a whole
 * entry in memory, while fileEntryHeadLength and readFileEntryHead size and read only the head
 * from a stream, bounding the name area before anything more is read. The path helpers check and
 * join entry names, and perTenThousand turns written bytes into progress.
 */
#include "package/file_entry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/record_format.h"

namespace {

// nameLength and dataSize are written as given, not derived from name and dataBytes, so a lead can
// claim more or less than is there; a nonnegative directory adds a zero byte and the index at
// offset 9, making the head before the name 13 bytes instead of 8.
std::vector<uint8_t> entry(const std::string& name, int32_t nameLength, int32_t dataSize, size_t dataBytes,
                           int directory = -1) {
  std::vector<uint8_t> e(8);
  writeLe32(e.data(), nameLength);
  writeLe32(e.data() + 4, dataSize);
  if (directory >= 0) {
    e.push_back(0);
    e.resize(e.size() + 4);
    writeLe32(e.data() + 9, directory);
  }
  e.insert(e.end(), name.begin(), name.end());
  e.push_back(0);
  e.resize(e.size() + dataBytes, 'x');
  return e;
}

TEST(FileEntry, PlainAndIndexedForms) {
  // The layout example: a 5-character name and 100 bytes of data.
  auto plain = entry("a.dat", 6, 100, 100);
  // 8 lead bytes, 6 for a.dat and its NUL, and 100 data bytes make 114, with the data at 14; the
  // indexed form adds 5, giving 119 and data at 19.
  ASSERT_EQ(plain.size(), 114u);
  FileEntryView v;
  ASSERT_TRUE(parseFileEntry(plain.data(), int32_t(plain.size()), v));
  EXPECT_FALSE(v.indexed);
  EXPECT_STREQ(v.name, "a.dat");
  EXPECT_EQ(v.data - plain.data(), 14);
  EXPECT_EQ(v.dataSize, 100);

  auto indexed = entry("a.dat", 6, 100, 100, 2);
  ASSERT_EQ(indexed.size(), 119u);
  ASSERT_TRUE(parseFileEntry(indexed.data(), int32_t(indexed.size()), v));
  EXPECT_TRUE(v.indexed);
  EXPECT_EQ(v.directoryIndex, 2);
  EXPECT_STREQ(v.name, "a.dat");
  EXPECT_EQ(v.data - indexed.data(), 19);
}

TEST(FileEntry, RefusesEntriesThatReachPastTheRecord) {
  struct Case {
    const char* why;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  auto noNul = entry("abc", 3, 0, 0);
  noNul.pop_back();  // drop the NUL: the name runs into nothing
  // With nameLength 2, "a" and its NUL fill the name area exactly; a dataSize of 10 then needs 10
  // bytes after it.
  const Case cases[] = {
      {"data one byte short", entry("a", 2, 10, 9), false},
      {"data exactly there", entry("a", 2, 10, 10), true},
      {"name area past the end", entry("a", 50, 0, 0), false},
      {"name without its NUL in its area", noNul, false},
      {"huge dataSize", entry("a", 2, INT_MAX, 4), false},
      {"negative dataSize is left to extraction", entry("a", 2, -5, 0), true},
      {"negative nameLength", entry("a", -1, 0, 0), false},
      {"shorter than a header", std::vector<uint8_t>(6, 1), false},
      {"empty name", entry("", 1, 0, 0), false},
  };
  for (const Case& c : cases) {
    FileEntryView v;
    EXPECT_EQ(parseFileEntry(c.bytes.data(), int32_t(c.bytes.size()), v), c.ok) << c.why;
  }
}

// The name area is bounded by the path buffer whatever the entry's size
// claims: the longest name the packer writes (259 characters and the NUL)
// passes, one byte more does not.
TEST(FileEntry, NameAreaIsBoundedByThePathBuffer) {
  struct Case {
    const char* why;
    int32_t nameLength;
    int directory;
    int32_t size;
    int32_t headLength;
  };
  // The head length is 8 or 13 plus the name area, and 0 means refused; with a 260-byte name area
  // the plain bound is 268.
  const Case cases[] = {
      {"longest plain name", kMaxNameAreaLength, -1, 1000, 8 + kMaxNameAreaLength},
      {"one past it, plain", kMaxNameAreaLength + 1, -1, 1000, 0},
      {"longest indexed name", kMaxNameAreaLength, 0, 1000, 13 + kMaxNameAreaLength},
      {"one past it, indexed", kMaxNameAreaLength + 1, 0, 1000, 0},
      {"2 GiB name in a 2 GiB entry", INT_MAX - 8, -1, INT_MAX, 0},
      {"2 GiB name, indexed", INT_MAX - 13, 0, INT_MAX, 0},
  };
  for (const Case& c : cases) {
    // Only the lead is built, with a one-character name, so the result depends on the lead and the
    // claimed size alone.
    const auto lead = entry("a", c.nameLength, 0, 0, c.directory);
    EXPECT_EQ(fileEntryHeadLength(lead.data(), c.size), c.headLength) << c.why;
  }
}

// Serves bytes in order and counts every byte asked for, served or not.
struct CountingBytes {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  int64_t asked = 0;
};
// Counts the length before checking it, so a read that fails still shows in asked.
bool readCounting(void* context, uint8_t* buffer, int32_t length) {
  auto* source = static_cast<CountingBytes*>(context);
  source->asked += length;
  if (length < 0 || source->at + size_t(length) > source->bytes.size()) return false;
  std::memcpy(buffer, source->bytes.data() + source->at, size_t(length));
  source->at += size_t(length);
  return true;
}

// A head past the bound is refused from its lead: nothing more is asked of
// the stream (which would inflate it) and nothing is allocated for it.
TEST(FileEntry, HeadIsReadOnlyWhenItsNameAreaFits) {
  const std::string longest(size_t(kMaxNameAreaLength) - 1, 'n');
  struct Case {
    const char* why;
    std::vector<uint8_t> bytes;
    int32_t size;  // what the record claims
    int32_t headLength;
    int64_t asked;
  };
  // In the first case the claimed 17 is a 14-byte head and 3 data bytes, and only the 14 are asked
  // for; the last asks for 108, a plain lead and its 100-byte name area, but the stream holds
  // fewer, so no head comes back.
  const Case cases[] = {
      {"short name", entry("a.dat", 6, 3, 3), 17, 14, 14},
      {"longest name", entry(longest, kMaxNameAreaLength, 0, 0), 268, 268, 268},
      {"one byte past the bound", entry(longest + "n", kMaxNameAreaLength + 1, 0, 0), 269, 0, kFileEntryLeadLength},
      {"2 GiB claimed in a few bytes", entry("a", INT_MAX - 8, 0, 0), INT_MAX, 0, kFileEntryLeadLength},
      {"2 GiB claimed, indexed", entry("a", INT_MAX - 13, 0, 0, 0), INT_MAX, 0, kFileEntryLeadLength},
      {"name past the claimed size", entry("a", 50, 0, 0), 20, 0, kFileEntryLeadLength},
      {"stream shorter than its head", entry("abc", 100, 0, 0), 1000, 0, 108},
  };
  for (const Case& c : cases) {
    CountingBytes source{c.bytes};
    int32_t headLength = -1;
    uint8_t* head = readFileEntryHead(readCounting, &source, c.size, headLength);
    EXPECT_EQ(head != nullptr, c.headLength != 0) << c.why;
    if (head != nullptr) {
      EXPECT_EQ(headLength, c.headLength) << c.why;
      EXPECT_EQ(std::memcmp(head, c.bytes.data(), size_t(headLength)), 0) << c.why;
    }
    EXPECT_EQ(source.asked, c.asked) << c.why;
    // The test releases each returned head with std::free; freeing a null pointer does nothing.
    std::free(head);
  }
}

TEST(FileEntry, SafeRelativePaths) {
  struct Case {
    const char* path;
    bool safe;
  };
  // A safe path stays relative, with no .. component, drive, root, stream colon, name Windows
  // reduces to .. or nothing, or device name in any component.
  const Case cases[] = {
      {"a.dat", true},
      {"data\\sub\\x.dat", true},
      {"data/x", true},
      {"..x", true},
      {"x..", true},
      {"", false},
      {"..", false},
      {"..\\x", false},
      {"data\\..\\..\\x", false},
      {"a/../b", false},
      {"C:\\x", false},
      {"C:x", false},
      {"\\x", false},
      {"\\\\server\\share", false},
      {"/x", false},
      {"x\\..", false},
      {"a.txt:stream", false},
      // Names Windows strips to ".." or to nothing.
      {"...", false},
      {".. ", false},
      {"a\\. .\\b", false},
      {".", true},
      {"a\\.\\b", true},
      {"...x", true},
      // Devices, in any folder, case, extension, with the dots and blanks
      // Windows strips.
      {"NUL", false},
      {"nul", false},
      {"nul.txt", false},
      {"NUL.tar.gz", false},
      {"nul.", false},
      {"nul ", false},
      {"nul .txt", false},
      {"Con", false},
      {"aux.dat", false},
      {"PRN", false},
      {"COM1", false},
      {"com9.log", false},
      {"COM0", false},
      {"lpt1", false},
      {"LPT9.txt", false},
      {"COM\xB9", false},
      {"lpt\xB2.x", false},
      {"CONIN$", false},
      {"conout$.txt", false},
      {"data\\nul", false},
      {"nul\\x.dat", false},
      {"data/com1.txt", false},
      {"NULL", true},
      {"nul_", true},
      {"xnul", true},
      {"COM10", true},
      {"COM", true},
      {"LPTX", true},
      {"COMA.txt", true},
      {"console.log", true},
      {"auxiliary", true},
      {"a.nul", true},
      {"data\\con.d\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(FileEntry, JoinedPathsFitTheBuffer) {
  char out[kPathCapacity];
  ASSERT_TRUE(joinEntryPath(out, "data", "x.dat"));
  EXPECT_STREQ(out, "data\\x.dat");
  const std::string dir(254, 'd');
  // 254 characters, a backslash and 4 more make 259, which fits with its NUL; one more character
  // does not.
  EXPECT_TRUE(joinEntryPath(out, dir.c_str(), "1234"));    // 259 characters
  EXPECT_FALSE(joinEntryPath(out, dir.c_str(), "12345"));  // 260 do not fit
}

TEST(Progress, PerTenThousandIn64Bits) {
  struct Case {
    int32_t written, total;
    uint32_t expected;
  };
  // The result is written * 10000 / total rounded down: 1 of 3 gives 3333, 65536 of 65537 gives
  // 9999 rather than rounding up, and 65536 of INT_MAX gives 0; INT_MAX * 10000 needs more than 32
  // bits.
  const Case cases[] = {
      {65536, 65536, 10000},  {65536, 65537, 9999},         {65537, 65537, 10000}, {65536, 131073, 4999},
      {131072, 131073, 9999}, {131073, 131073, 10000},      {1, 3, 3333},          {INT_MAX, INT_MAX, 10000},
      {65536, INT_MAX, 0},    {INT_MAX - 1, INT_MAX, 9999},
  };
  for (const Case& c : cases) EXPECT_EQ(perTenThousand(c.written, c.total), c.expected) << c.written << "/" << c.total;
}

}  // namespace
