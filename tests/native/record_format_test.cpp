#include "package/record_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> storedRecord(const std::string& payload) {
  std::vector<uint8_t> r(8);
  writeLe32(r.data(), int32_t(payload.size()));
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

std::vector<uint8_t> deflatedRecord(const std::string& payload, int32_t claimedSize) {
  uLongf length = compressBound(uLong(payload.size()));
  std::vector<uint8_t> stream(length);
  EXPECT_EQ(compress2(stream.data(), &length, reinterpret_cast<const Bytef*>(payload.data()), uLong(payload.size()), 9),
            Z_OK);
  std::vector<uint8_t> r(8);
  writeLe32(r.data(), claimedSize);
  writeLe32(r.data() + 4, int32_t(length));
  r.insert(r.end(), stream.begin(), stream.begin() + long(length));
  return r;
}

bool decode(const std::vector<uint8_t>& r, std::string& out, int32_t capacity, char fill = '#') {
  out.assign(size_t(capacity), fill);
  return decodeRecord(r.data(), r.size(), out.data(), capacity);
}

TEST(RecordFormat, StoredAndDeflatedRoundTrip) {
  const std::string text = "hello, records\n" + std::string(3000, 'z');
  std::string out;
  for (const auto& r : {storedRecord(text), deflatedRecord(text, int32_t(text.size()))}) {
    ASSERT_TRUE(decode(r, out, int32_t(text.size())));
    EXPECT_EQ(out, text);
    EXPECT_EQ(recordDeclaredSize(r.data(), r.size()), int32_t(text.size()));
  }
}

TEST(RecordFormat, CapacityRules) {
  std::string out;
  // A larger buffer is zero-filled past the payload.
  ASSERT_TRUE(decode(storedRecord("abc"), out, 6));
  EXPECT_EQ(out, std::string("abc\0\0\0", 6));
  // One byte short: refused, the buffer untouched.
  EXPECT_FALSE(decode(storedRecord("abcd"), out, 3));
  EXPECT_EQ(out, "###");
  // Zero size with capacity 0 succeeds and writes nothing.
  EXPECT_TRUE(decodeRecord(storedRecord("").data(), 8, nullptr, 0));
  // A 1-byte record into an int whose bits were all set.
  int32_t value = -1;
  auto one = storedRecord("\x07");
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
  badHeader[8] = 0x00;
  EXPECT_FALSE(decode(badHeader, out, int32_t(text.size())));

  // The stream holds more than uncompressedSize: no room to reach its end.
  EXPECT_FALSE(decode(deflatedRecord(text, int32_t(text.size()) - 1), out, int32_t(text.size())));

  // The stream ends early: accepted, the rest of the claimed size untouched.
  ASSERT_TRUE(decode(deflatedRecord("short", 8), out, 8));
  EXPECT_EQ(out.substr(0, 5), "short");

  // A header claiming more payload than the resource holds is refused outright.
  auto lying = storedRecord("abcdef");
  lying.resize(lying.size() - 1);
  EXPECT_FALSE(decode(lying, out, 6));
  EXPECT_EQ(recordDeclaredSize(lying.data(), lying.size()), 0);
  auto lyingStream = deflatedRecord(text, int32_t(text.size()));
  lyingStream.resize(lyingStream.size() - 2);
  EXPECT_FALSE(decode(lyingStream, out, int32_t(text.size())));

  auto negative = storedRecord("abc");
  writeLe32(negative.data(), -3);
  EXPECT_EQ(recordDeclaredSize(negative.data(), negative.size()), 0);
  EXPECT_FALSE(decode(negative, out, 4));

  EXPECT_EQ(recordDeclaredSize(lying.data(), 7), 0);  // not even a header
}

}  // namespace
