/*
 * Tests the record layout that the packer writes and the runtime reads. The helpers build records
 * by hand: an 8-byte header whose first little-endian word is the payload size, then either the
 * raw payload with the second word left zero, or a zlib stream whose length goes in the second
 * word. decodeRecord fills a caller buffer of fixed capacity in one call. RecordReader is begun
 * once and then read or skipped in pieces, with failures showing on the read where the stream and
 * the header disagree.
 */
#include "package/record_format.h"
#include "package/record_reader.h"
#include "tests/tools/mixed_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> storedRecord(const std::string& payload) {
  // Eight zero bytes; only the first word is set, so the second stays zero and the payload follows
  // it as is.
  std::vector<uint8_t> r(8);
  writeLe32(r.data(), int32_t(payload.size()));
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

// The claimed size is separate from the payload's real size so that tests can build records whose
// header lies.
std::vector<uint8_t> deflatedRecord(const std::string& payload, int32_t claimedSize) {
  uLongf length = compressBound(uLong(payload.size()));
  std::vector<uint8_t> stream(length);
  EXPECT_EQ(compress2(stream.data(), &length, reinterpret_cast<const Bytef*>(payload.data()), uLong(payload.size()), 9),
            Z_OK);
  std::vector<uint8_t> r(8);
  writeLe32(r.data(), claimedSize);
  writeLe32(r.data() + 4, int32_t(length));
  // Only the first `length` bytes are kept, since compress2 shrinks length to the stream's real
  // size.
  r.insert(r.end(), stream.begin(), stream.begin() + long(length));
  return r;
}

bool decode(const std::vector<uint8_t>& r, std::string& out, int32_t capacity, char fill = '#') {
  // The buffer is prefilled with `fill` so a test can see whether a refused decode wrote anything.
  out.assign(size_t(capacity), fill);
  return decodeRecord(r.data(), r.size(), out.data(), capacity);
}

TEST(RecordFormat, StoredAndDeflatedRoundTrip) {
  const std::string text = "hello, records\n" + std::string(3000, 'z');
  std::string out;
  for (const auto& r : {storedRecord(text), deflatedRecord(text, int32_t(text.size()))}) {
    ASSERT_TRUE(decode(r, out, int32_t(text.size())));
    EXPECT_EQ(out, text);
    // recordDeclaredSize reports the header's size word for both the stored and the deflated form.
    EXPECT_EQ(recordDeclaredSize(r.data(), r.size()), int32_t(text.size()));
  }
}

TEST(RecordFormat, CapacityRules) {
  std::string out;
  // A larger buffer is zero-filled past the payload.
  ASSERT_TRUE(decode(storedRecord("abc"), out, 6));
  // Capacity 6 for a 3-byte payload: bytes 3 to 5 come back as zeros, not the '#' fill.
  EXPECT_EQ(out, std::string("abc\0\0\0", 6));
  // One byte short: refused, the buffer untouched.
  EXPECT_FALSE(decode(storedRecord("abcd"), out, 3));
  EXPECT_EQ(out, "###");
  // Zero size with capacity 0 succeeds and writes nothing.
  EXPECT_TRUE(decodeRecord(storedRecord("").data(), 8, nullptr, 0));
  // A 1-byte record into an int whose bits were all set.
  int32_t value = -1;
  auto one = storedRecord("\x07");
  // The result 7 (on a little-endian host) shows that the three bytes past the 1-byte payload were
  // zeroed.
  ASSERT_TRUE(decodeRecord(one.data(), one.size(), &value, 4));
  EXPECT_EQ(value, 7);
}

TEST(RecordFormat, DamagedAndLyingRecordsFail) {
  const std::string text(5000, 'q');
  std::string out;

  auto badTrailer = deflatedRecord(text, int32_t(text.size()));
  badTrailer.back() ^= 0x01;  // Adler-32
  EXPECT_FALSE(decode(badTrailer, out, int32_t(text.size())));

  auto badHeader = deflatedRecord(text, int32_t(text.size()));
  // Byte 8 is the first zlib header byte; zero gives a compression method other than deflate, so
  // inflate refuses it.
  badHeader[8] = 0x00;
  EXPECT_FALSE(decode(badHeader, out, int32_t(text.size())));

  // The stream holds more than uncompressedSize: no room to reach its end.
  EXPECT_FALSE(decode(deflatedRecord(text, int32_t(text.size()) - 1), out, int32_t(text.size())));

  // The stream ends early: damaged, whatever the capacity.
  EXPECT_FALSE(decode(deflatedRecord("short", 8), out, 8));
  EXPECT_FALSE(decode(deflatedRecord("short", 8), out, 64));

  // A header claiming more payload than the resource holds is refused outright.
  auto lying = storedRecord("abcdef");
  // The header still says 6 bytes, but only 5 follow it.
  lying.resize(lying.size() - 1);
  EXPECT_FALSE(decode(lying, out, 6));
  EXPECT_EQ(recordDeclaredSize(lying.data(), lying.size()), 0);
  auto lyingStream = deflatedRecord(text, int32_t(text.size()));
  // The compressed-length word still counts the two bytes that were cut off.
  lyingStream.resize(lyingStream.size() - 2);
  EXPECT_FALSE(decode(lyingStream, out, int32_t(text.size())));

  auto negative = storedRecord("abc");
  writeLe32(negative.data(), -3);
  EXPECT_EQ(recordDeclaredSize(negative.data(), negative.size()), 0);
  EXPECT_FALSE(decode(negative, out, 4));

  // Seven bytes cannot hold the 8-byte header, so the declared size reads as 0.
  EXPECT_EQ(recordDeclaredSize(lying.data(), 7), 0);  // not even a header
}

// Reads the whole payload in pieces of `piece` bytes; false at the first
// failing read.
bool readInPieces(const std::vector<uint8_t>& r, int32_t piece, std::string& out) {
  RecordReader reader;
  if (!reader.begin(r.data(), r.size())) return false;
  out.assign(size_t(reader.size()), '\0');
  for (int32_t at = 0; at < reader.size(); at += piece) {
    // The last piece is shorter. With 200019 bytes and piece 65536, reads start at 0, 65536,
    // 131072 and 196608, and the last one reads 3411 bytes.
    const int32_t n = std::min(piece, reader.size() - at);
    if (!reader.read(out.data() + at, n)) return false;
  }
  // Success also requires that the reader counts nothing left to read.
  return reader.remaining() == 0;
}

TEST(RecordReader, PiecesOfEverySizeGiveThePayload) {
  const std::string payload = mixedData(200019);
  for (const auto& r : {storedRecord(payload), deflatedRecord(payload, int32_t(payload.size()))}) {
    // Sizes around 64 KiB and around the payload's end test reads that cross or stop just short of
    // those boundaries.
    for (int32_t piece : {1, 7, 4096, 65535, 65536, 65537, 200018, 200019}) {
      std::string out;
      ASSERT_TRUE(readInPieces(r, piece, out)) << piece;
      EXPECT_TRUE(out == payload) << piece;
    }
  }
}

TEST(RecordReader, StreamThatDisagreesWithItsSizeFailsOnTheLastRead) {
  const std::string payload = mixedData(70000);
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
  };
  auto badTrailer = deflatedRecord(payload, int32_t(payload.size()));
  badTrailer.back() ^= 0x40;
  auto truncated = deflatedRecord(payload, int32_t(payload.size()));
  // Cutting three bytes leaves only part of the 4-byte Adler-32 trailer.
  truncated.resize(truncated.size() - 3);
  // The compressed length is rewritten to match the shorter stream, so begin accepts the header
  // and the fault shows only while reading.
  writeLe32(truncated.data() + 4, int32_t(truncated.size() - 8));
  const Case cases[] = {
      {"ends early", deflatedRecord(payload, int32_t(payload.size()) + 1)},
      {"runs long", deflatedRecord(payload, int32_t(payload.size()) - 1)},
      {"bad check value", badTrailer},
      {"cut before its end", truncated},
  };
  for (const Case& c : cases) {
    RecordReader reader;
    ASSERT_TRUE(reader.begin(c.record.data(), c.record.size())) << c.what;
    std::string out(size_t(reader.size()), '\0');
    // Every piece but the last reads: the difference shows only at the end.
    const int32_t last = reader.size() - 1000;
    EXPECT_TRUE(reader.read(out.data(), last)) << c.what;
    EXPECT_FALSE(reader.read(out.data() + last, 1000)) << c.what;
    // A later read fails even with length zero, so one failure is kept for the rest of the
    // reader's life.
    EXPECT_FALSE(reader.read(out.data(), 0)) << "failure sticks: " << c.what;
  }
}

TEST(RecordReader, DamageInTheMiddleFailsBeforeTheEnd) {
  const std::string payload(1 << 20, 'z');
  auto r = deflatedRecord(payload, int32_t(payload.size()));
  // Long runs of one byte: a broken code in the middle stops the inflate there.
  for (size_t i = 8 + 2 + (r.size() - 10) / 3; i < r.size() - 8; ++i) r[i] = 0xff;
  RecordReader reader;
  ASSERT_TRUE(reader.begin(r.data(), r.size()));
  std::string chunk(65536, '\0');
  int chunks = 0;
  while (reader.read(chunk.data(), 65536)) ++chunks;
  // 1 MiB is 16 chunks of 64 KiB, so fewer than 16 successful reads means the failure came before
  // the end.
  EXPECT_LT(chunks, 16);
  // After the failure, remaining() reports 0.
  EXPECT_EQ(reader.remaining(), 0);
}

TEST(RecordReader, ReadsPastTheSizeAndSecondBeginFail) {
  auto r = storedRecord("abc");
  RecordReader reader;
  ASSERT_TRUE(reader.begin(r.data(), r.size()));
  // A second begin on a reader that was already begun is refused.
  EXPECT_FALSE(reader.begin(r.data(), r.size()));
  RecordReader fresh;
  ASSERT_TRUE(fresh.begin(r.data(), r.size()));
  char out[4];
  // Asking for 4 bytes of a 3-byte payload fails outright rather than returning a short read.
  EXPECT_FALSE(fresh.read(out, 4));
  RecordReader skipping;
  ASSERT_TRUE(skipping.begin(r.data(), r.size()));
  // Skipping 2 bytes leaves the reader at offset 2, so the next byte read is 'c'.
  EXPECT_TRUE(skipping.skip(2));
  ASSERT_TRUE(skipping.read(out, 1));
  EXPECT_EQ(out[0], 'c');
}

}  // namespace
