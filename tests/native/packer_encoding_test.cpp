// Record encoding, file entry forms and INI text records, checked against the
// launcher's own decoder and the exact byte layouts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>

#include "package/file_entry.h"
#include "package/record_format.h"
#include "packer/file_entry_writer.h"
#include "packer/ini_text.h"
#include "packer/pack_error.h"
#include "packer/record_encoder.h"
#include "packer_fixtures.h"

using packer_fixtures::toBytes;

namespace {

Bytes repetitive(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t("install "[i % 8]);
  return b;
}

Bytes noise(size_t n) {
  std::mt19937 rng(7);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// 3.5 MiB: a 16 KiB phrase of letters and 3000 bytes of noise in turn, so
// that matches reach back across every piece boundary.
Bytes piecesOfTextAndNoise() {
  std::mt19937 rng(11);
  Bytes phrase(16384);
  for (auto& x : phrase) x = uint8_t('a' + rng() % 26);
  Bytes b;
  while (b.size() < 7 * kPieceSize / 2) {
    b.insert(b.end(), phrase.begin(), phrase.end());
    for (int i = 0; i < 3000; ++i) b.push_back(uint8_t(rng()));
  }
  b.resize(7 * kPieceSize / 2);
  return b;
}

Bytes decoded(const Bytes& record, int32_t capacity) {
  Bytes out(size_t(capacity) + 1, 0xAA);
  EXPECT_TRUE(decodeRecord(record.data(), record.size(), out.data(), capacity));
  out.resize(size_t(capacity));
  return out;
}

struct EncodeCase {
  const char* label;
  Bytes payload;
  Compression compression;
  bool expectStored;
};

TEST(PackerRecordEncoding, HeaderAndPayloadRoundTripThroughTheLauncherDecoder) {
  const EncodeCase cases[] = {
      {"empty, auto", {}, Compression::Auto, true},
      {"one byte, auto", {0x42}, Compression::Auto, true},
      {"repetitive, auto", repetitive(100000), Compression::Auto, false},
      {"repetitive, stored", repetitive(100000), Compression::Stored, true},
      {"noise, auto", noise(5000), Compression::Auto, true},
      {"noise, deflate forced", noise(5000), Compression::Deflate, false},
      {"one byte, deflate forced", {0x42}, Compression::Deflate, false},
      // Large enough for the fast pass of levels 10 to 12: it stores noise, and
      // only for auto.
      {"much noise, auto", noise(200000), Compression::Auto, true},
      {"much noise, deflate forced", noise(200000), Compression::Deflate, false},
      // Pieces: one exactly, one and a byte, several with noise between text.
      {"one piece exactly", repetitive(kPieceSize), Compression::Auto, false},
      {"a piece and a byte", repetitive(kPieceSize + 1), Compression::Auto, false},
      {"pieces of text and noise", piecesOfTextAndNoise(), Compression::Auto, false},
  };
  for (int level : {1, 6, 9, 10, 12}) {
    for (const EncodeCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " / level " + std::to_string(level));
      const Bytes record = encodeRecord(c.payload, c.compression, level);
      ASSERT_GE(record.size(), kRecordHeaderSize);
      EXPECT_EQ(readLe32(record.data()), int32_t(c.payload.size()));
      const int32_t compressedSize = readLe32(record.data() + 4);
      if (c.expectStored) {
        EXPECT_EQ(compressedSize, 0);
        EXPECT_EQ(record.size(), kRecordHeaderSize + c.payload.size());
      } else {
        EXPECT_EQ(size_t(compressedSize), record.size() - kRecordHeaderSize);
        // RFC 1950: CM 8 (deflate), CINFO <= 7 (window <= 32 KiB), FCHECK.
        EXPECT_EQ(record[8] & 0x0f, 8);
        EXPECT_LE(record[8] >> 4, 7);
        EXPECT_EQ((record[8] * 256 + record[9]) % 31, 0);
      }
      EXPECT_EQ(decoded(record, int32_t(c.payload.size())), c.payload);
    }
  }
}

TEST(PackerRecordEncoding, SameBytesForEveryNumberOfThreads) {
  const Bytes payload = piecesOfTextAndNoise();
  for (int level : {1, 9}) {
    const Bytes one = zlibCompress(payload, level, 1);
    for (unsigned threads : {2u, 3u, 8u}) EXPECT_TRUE(zlibCompress(payload, level, threads) == one) << threads;
  }
}

TEST(PackerRecordEncoding, PiecesLoseAlmostNothingAgainstOneStream) {
  // Repeats that reach back across a piece boundary still find their match.
  const Bytes payload = piecesOfTextAndNoise();
  uLongf whole = compressBound(uLong(payload.size()));
  Bytes reference(whole);
  ASSERT_EQ(compress2(reference.data(), &whole, payload.data(), uLong(payload.size()), 9), Z_OK);
  EXPECT_LE(zlibCompress(payload, 9).size(), whole + whole / 100);
}

TEST(PackerRecordEncoding, LevelsOutsideTheRangeAreRefused) {
  for (int level : {0, 13, -1}) EXPECT_THROW(zlibCompress(Bytes(10, 'a'), level), PackError) << level;
}

TEST(PackerRecordEncoding, AutoKeepsTheStreamOnlyWhenItIsSmaller) {
  // Deflate makes noise a little larger and text much smaller.
  const Bytes text = repetitive(4096);
  const Bytes random = noise(4096);
  const Bytes packedText = encodeRecord(text, Compression::Auto);
  EXPECT_LT(packedText.size(), text.size() / 4);
  EXPECT_GE(encodeRecord(random, Compression::Deflate).size(), random.size() + kRecordHeaderSize);
  EXPECT_EQ(encodeRecord(random, Compression::Auto).size(), random.size() + kRecordHeaderSize);
}

TEST(PackerRecordEncoding, CompressionNames) {
  const struct {
    const char* text;
    bool valid;
    Compression expected;
  } cases[] = {{"auto", true, Compression::Auto},       {"stored", true, Compression::Stored},
               {"deflate", true, Compression::Deflate}, {"zlib", false, Compression::Auto},
               {"Auto", false, Compression::Auto},      {"", false, Compression::Auto}};
  for (const auto& c : cases) {
    Compression parsed = Compression::Stored;
    EXPECT_EQ(parseCompression(c.text, parsed), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(parsed, c.expected) << c.text;
    }
  }
}

TEST(PackerFileEntry, PlainAndIndexedFormsMatchTheLayoutExample) {
  // A 100-byte file named with 5 characters: plain entry data at 14, size
  // 114; indexed for directory 2: data at 19, size 119.
  const Bytes data = noise(100);
  const Bytes plain = buildFileEntry("a.dat", data);
  const Bytes indexed = buildFileEntry("a.dat", data, 2);

  const Bytes plainHead = {6, 0, 0, 0, 100, 0, 0, 0, 'a', '.', 'd', 'a', 't', 0};
  const Bytes indexedHead = {6, 0, 0, 0, 100, 0, 0, 0, 0, 2, 0, 0, 0, 'a', '.', 'd', 'a', 't', 0};
  ASSERT_EQ(plain.size(), 114u);
  ASSERT_EQ(indexed.size(), 119u);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 14), plainHead);
  EXPECT_EQ(Bytes(indexed.begin(), indexed.begin() + 19), indexedHead);
  EXPECT_EQ(Bytes(plain.begin() + 14, plain.end()), data);
  EXPECT_EQ(Bytes(indexed.begin() + 19, indexed.end()), data);
}

TEST(PackerFileEntry, EntriesParseWithTheLauncherParser) {
  const struct {
    const char* name;
    Bytes data;
    std::optional<int32_t> index;
  } cases[] = {
      {"setup.exe", noise(3000), std::nullopt},
      {"x", {}, std::nullopt},
      {"empty.dat", {}, 0},
      {"sub\\deep.bin", repetitive(70000), 1023},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes entry = buildFileEntry(c.name, c.data, c.index);
    FileEntryView view{};
    ASSERT_TRUE(parseFileEntry(entry.data(), int32_t(entry.size()), view));
    EXPECT_STREQ(view.name, c.name);
    EXPECT_EQ(view.nameLength, int32_t(std::string(c.name).size() + 1));
    EXPECT_EQ(view.dataSize, int32_t(c.data.size()));
    EXPECT_EQ(view.indexed, c.index.has_value());
    if (c.index) {
      EXPECT_EQ(view.directoryIndex, *c.index);
    }
    EXPECT_EQ(Bytes(view.data, view.data + view.dataSize), c.data);
  }
}

TEST(PackerFileEntry, RefusesNamesTheLauncherCannotRead) {
  EXPECT_THROW(buildFileEntry("", toBytes("x")), PackError);
  EXPECT_THROW(buildFileEntry(std::string("a\0b", 3), toBytes("x")), PackError);
}

TEST(PackerFileEntry, FromFileMatchesTheInMemoryFormAndChecksTheSizeFirst) {
  packer_fixtures::ScratchDir dir;
  const Bytes data = noise(70001);
  packer_fixtures::writeBytes(dir / "a.dat", data);
  EXPECT_EQ(buildFileEntryFromFile("a.dat", dir / "a.dat", 3), buildFileEntry("a.dat", data, 3));

  // Sparse: 2 GiB less the room of the fields and a one-letter name fits
  // exactly; one byte more is refused from the size alone, without reading.
  const std::string big = dir / "big.dat";
  { std::ofstream touch(big, std::ios::binary); }
  std::filesystem::resize_file(big, uint64_t(INT32_MAX) - 8 - 2 + 1);
  try {
    buildFileEntryFromFile("b", big);
    ADD_FAILURE() << "a file past 2 GiB was taken";
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds 2 GiB"), std::string::npos) << e.what();
  }
  EXPECT_THROW(buildFileEntryFromFile("c", dir / "missing.dat"), PackError);
}

TEST(PackerIniText, SectionAndKeysWithCrLfLineEnds) {
  const struct {
    const char* section;
    IniValues values;
    const char* expected;
  } cases[] = {
      {"state", {{"title", "Setup"}, {"message", "Ready = go"}}, "[state]\r\ntitle=Setup\r\nmessage=Ready = go\r\n"},
      {"errmsg",
       {{"errmsg_general", "Failed"}, {"errmsg_0000014", ""}},
       "[errmsg]\r\nerrmsg_general=Failed\r\nerrmsg_0000014=\r\n"},
      {"errmsg", {}, "[errmsg]\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildIniText(c.section, c.values), toBytes(c.expected)) << c.expected;
}

TEST(PackerIniText, RefusesTextsThatWouldBreakTheLine) {
  const IniValues bad[] = {
      {{"title", "two\nlines"}},
      {{"title", "carriage\rreturn"}},
      {{"title", std::string("nul\0", 4)}},
      {{"ti=tle", "x"}},
      {{"", "x"}},
  };
  for (const auto& values : bad) EXPECT_THROW(buildIniText("state", values), PackError) << values[0].first;
}

}  // namespace
