/*
 * Checks the exit-code map payload: encodeExitCodeMap turns (code, mapped) pairs into sorted
 * 8-byte little-endian records, exitCodeMapIsValid accepts only well-formed payloads, and
 * mapExitCode replaces a listed code and passes any other through unchanged.
 */
#include "package/exit_code_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ExitCodeMap, MapsListedCodesAndPassesTheRest) {
  // The pairs are given out of order; the encoder sorts them by code.
  const std::vector<uint8_t> map = encodeExitCodeMap({{1641, 3010}, {2, 0}, {0xFFFFFFFFu, 7}, {0, 1}});
  ASSERT_TRUE(exitCodeMapIsValid(map.data(), map.size()));
  struct Case {
    uint32_t code;
    uint32_t expected;
  };
  const Case kCases[] = {
      {1641, 3010}, {2, 0},       {0, 1},       {0xFFFFFFFFu, 7},            // mapped, both ends of the range
      {1, 1},       {3010, 3010}, {1640, 1640}, {0xFFFFFFFEu, 0xFFFFFFFEu},  // unmapped pass unchanged
  };
  for (const Case& c : kCases) EXPECT_EQ(mapExitCode(map.data(), map.size(), c.code), c.expected) << c.code;
}

TEST(ExitCodeMap, EncodesSortedLittleEndianPairs) {
  const std::vector<uint8_t> map = encodeExitCodeMap({{0x01020304, 5}, {1, 0x0A0B0C0D}});
  // The pair with code 1 comes first though it was listed second; each pair is the code and then
  // the mapped value, low byte first.
  const std::vector<uint8_t> expected = {1, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 4, 3, 2, 1, 5, 0, 0, 0};
  EXPECT_EQ(map, expected);
}

TEST(ExitCodeMap, RefusesDamagedPayloads) {
  const std::vector<uint8_t> good = encodeExitCodeMap({{1, 2}, {3, 4}});
  std::vector<uint8_t> unsorted = good;
  // Swapping the two 8-byte pairs puts code 3 before code 1.
  std::swap_ranges(unsorted.begin(), unsorted.begin() + 8, unsorted.begin() + 8);
  std::vector<uint8_t> twice = encodeExitCodeMap({{1, 2}, {1, 4}});
  std::vector<ExitCodeMapping> many;
  // Builds kMaxExitCodeMapPairs plus one pairs; after pop_back exactly the bound remains.
  for (uint32_t i = 0; i <= kMaxExitCodeMapPairs; ++i) many.push_back({i, i});
  const std::vector<uint8_t> tooMany = encodeExitCodeMap(many);
  many.pop_back();
  const std::vector<uint8_t> atBound = encodeExitCodeMap(many);

  EXPECT_TRUE(exitCodeMapIsValid(good.data(), good.size()));
  EXPECT_TRUE(exitCodeMapIsValid(atBound.data(), atBound.size()));
  EXPECT_FALSE(exitCodeMapIsValid(good.data(), 0));
  // Sizes that are not a whole number of 8-byte pairs, and the empty payload, are refused.
  EXPECT_FALSE(exitCodeMapIsValid(good.data(), good.size() - 1));
  EXPECT_FALSE(exitCodeMapIsValid(good.data(), 4));
  EXPECT_FALSE(exitCodeMapIsValid(unsorted.data(), unsorted.size()));
  EXPECT_FALSE(exitCodeMapIsValid(twice.data(), twice.size()));
  EXPECT_FALSE(exitCodeMapIsValid(tooMany.data(), tooMany.size()));
}

}  // namespace
