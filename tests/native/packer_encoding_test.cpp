// Record encoding, file entry forms and INI text records, checked against the
// launcher's own decoder and the exact byte layouts.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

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
  // The parser's pieces made small, so that these payloads are cut: 64 KiB,
  // and an odd size that gives a thousand pieces ending at every bit offset.
  const struct {
    int level;
    size_t parserPieceSize;
  } ways[] = {{1, kParserPieceSize},  {6, kParserPieceSize}, {9, kParserPieceSize}, {10, kParserPieceSize},
              {12, kParserPieceSize}, {10, 64 * 1024},       {12, 64 * 1024},       {11, 3001}};
  for (const auto& way : ways) {
    const int level = way.level;
    for (const EncodeCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " / level " + std::to_string(level) + " / parser pieces " +
                   std::to_string(way.parserPieceSize));
      const Bytes record = encodeRecord(c.payload, c.compression, level, 0, way.parserPieceSize);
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
  // Levels 1 and 9 always in pieces; 10 in pieces once they are smaller than
  // the payload, and in records where a fast pass stores some pieces.
  const size_t small = 200 * 1024;
  const struct {
    int level;
    size_t parserPieceSize;
  } ways[] = {{1, kParserPieceSize}, {9, kParserPieceSize}, {10, small}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.level);
    const Bytes one = zlibCompress(payload, way.level, 1, way.parserPieceSize);
    const Bytes record = encodeRecord(payload, Compression::Auto, way.level, 1, way.parserPieceSize);
    for (unsigned threads : {2u, 3u, 8u}) {
      EXPECT_TRUE(zlibCompress(payload, way.level, threads, way.parserPieceSize) == one) << threads;
      EXPECT_TRUE(encodeRecord(payload, Compression::Auto, way.level, threads, way.parserPieceSize) == record)
          << threads;
    }
  }
}

// Raw deflate streams from both encoders, and from zlib's stored and fixed
// blocks, whose ends fall on every bit offset of their last byte.
std::vector<Bytes> rawStreams() {
  std::vector<Bytes> out;
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i) {
    Bytes input = repetitive(size_t(rng() % 5000));
    for (size_t k = 0; k < input.size(); k += 1 + rng() % 7) input[k] = uint8_t(rng());
    const int strategy = i % 4 == 3 ? Z_FIXED : Z_DEFAULT_STRATEGY;
    Bytes raw(compressBound(uLong(input.size())) + 64);
    if (i % 2 == 0) {
      libdeflate_compressor* c = libdeflate_alloc_compressor(i % 3 == 0 ? 0 : 10);
      raw.resize(libdeflate_deflate_compress(c, input.data(), input.size(), raw.data(), raw.size()));
      libdeflate_free_compressor(c);
    } else {
      z_stream s{};
      deflateInit2(&s, 9, Z_DEFLATED, -15, 8, strategy);
      s.next_in = input.data();
      s.avail_in = uInt(input.size());
      s.next_out = raw.data();
      s.avail_out = uInt(raw.size());
      EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
      raw.resize(s.total_out);
      deflateEnd(&s);
    }
    out.push_back(raw);
  }
  return out;
}

Bytes rawInflate(const Bytes& raw, size_t expectedSize) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  Bytes out(expectedSize + 1);
  s.next_in = const_cast<Bytef*>(raw.data());
  s.avail_in = uInt(raw.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);  // nothing after the final block
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

TEST(PackerRecordEncoding, AnUnfinishedStreamIsFollowedByTheNextOneAtEveryBitOffset) {
  const std::vector<Bytes> streams = rawStreams();
  std::vector<Bytes> plain;
  for (const Bytes& raw : streams) plain.push_back(rawInflate(raw, 5000));
  // Each stream ahead of the next; the join is what is tested, so each must
  // decode as the two inputs back to back, with nothing after the end.
  for (size_t i = 0; i + 1 < streams.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes joined = streams[i];
    unfinishRawDeflate(joined);
    EXPECT_EQ(joined[0] & 1, 0);  // the first block is not final any more either
    joined.insert(joined.end(), streams[i + 1].begin(), streams[i + 1].end());
    Bytes expected = plain[i];
    expected.insert(expected.end(), plain[i + 1].begin(), plain[i + 1].end());
    EXPECT_TRUE(rawInflate(joined, expected.size()) == expected);
  }
  // All three kinds of ends occur among the fixtures: on a byte boundary, with
  // room for the stored block's header in the padding, and without.
  std::set<int> ends;
  for (const Bytes& raw : streams) {
    Bytes probe = raw;
    unfinishRawDeflate(probe);
    ends.insert(probe.size() == raw.size() ? 0 : probe.size() == raw.size() + 4 ? 1 : 2);
  }
  EXPECT_EQ(ends, (std::set<int>{0, 1, 2}));
}

TEST(PackerRecordEncoding, ParserPiecesLoseLittleAndStoreWhatDoesNotShrink) {
  // Words and noise in turn, 512 KiB each, the noise last: the noise's pieces
  // go as stored blocks (the last one final), the words' close to one stream.
  std::mt19937 rng(9);
  static const char* words[] = {"setup", "record", "folder", "the", "of", "package", "\r\n", "data", "zlib"};
  Bytes mixed;
  for (int part = 0; part < 4; ++part) {
    if (part % 2) {
      const Bytes random = noise(512 * 1024);
      mixed.insert(mixed.end(), random.begin(), random.end());
      continue;
    }
    for (const size_t end = mixed.size() + 512 * 1024; mixed.size() < end;)
      for (const char* c = words[rng() % 9]; *c && mixed.size() < end; ++c) mixed.push_back(uint8_t(*c));
  }
  const Bytes whole = encodeRecord(mixed, Compression::Auto, 10);
  const Bytes pieces = encodeRecord(mixed, Compression::Auto, 10, 0, 256 * 1024);
  ASSERT_NE(readLe32(pieces.data() + 4), 0);
  EXPECT_LE(pieces.size(), whole.size() + whole.size() / 200);
  EXPECT_LE(pieces.size(), mixed.size() / 2 + mixed.size() / 5);
  EXPECT_EQ(decoded(pieces, int32_t(mixed.size())), mixed);
  // Noise alone is stored whole, as without pieces.
  EXPECT_EQ(readLe32(encodeRecord(noise(512 * 1024), Compression::Auto, 10, 0, 64 * 1024).data() + 4), 0);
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
