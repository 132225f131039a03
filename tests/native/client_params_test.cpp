// The installed-client locator and parameter file: parsing, the path of the
// parameter file, key components and the agreement rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trust/client_params.h"

namespace {

// Starts from kLocatorSize zero bytes, so a text shorter than its field is NUL-terminated by the
// fill and a text of full width has no NUL.
std::vector<uint8_t> locatorRecord(const std::string& identity, const std::string& keyId, const std::string& directory,
                                   const std::string& fileCode) {
  std::vector<uint8_t> r(kLocatorSize, 0);
  // Each text fills its field at most; a longer one is cut, as the packer would.
  const auto put = [&](size_t at, size_t width, const std::string& text) {
    std::memcpy(r.data() + at, text.data(), text.size() < width ? text.size() : width);
  };
  put(kLocatorIdentityOffset, kLocatorIdentityLength, identity);
  put(kLocatorKeyIdOffset, kLocatorKeyIdLength, keyId);
  put(kLocatorDirectoryOffset, kLocatorDirectoryLength, directory);
  put(kLocatorFileCodeOffset, kLocatorFileCodeLength, fileCode);
  return r;
}

// Writes v little-endian, lowest byte first, through an unsigned cast so negative values keep
// their bit pattern.
void putInt32(std::vector<uint8_t>& f, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// The defaults describe a file that matches a locator with identity Client Seven and the key
// identifier text used below; each mismatch case changes one field.
struct ParamFile {
  std::string identity = "Client Seven";
  std::vector<uint8_t> keyId = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0xF1};
  int32_t bitsA = 24;
  std::vector<uint8_t> a = {0x01, 0x00, 0x01};
  int32_t bitsB = 64;
  std::vector<uint8_t> b = {0xC1, 2, 3, 4, 5, 6, 7, 8};

  std::vector<uint8_t> bytes() const {
    // Filler 0xEE lies outside the fields; each field is zeroed over its full width before its
    // contents go in, so the identity ends at a NUL and a component's unused bytes are zero.
    std::vector<uint8_t> f(kParameterFileSize, 0xEE);
    std::memset(f.data() + kParamIdentityOffset, 0, kParamIdentityLength);
    std::memcpy(f.data() + kParamIdentityOffset, identity.data(), identity.size());
    std::memcpy(f.data() + kParamKeyIdOffset, keyId.data(), keyId.size());
    putInt32(f, kComponentAOffset, bitsA);
    std::memset(f.data() + kComponentAOffset + 4, 0, kComponentCapacity);
    std::memcpy(f.data() + kComponentAOffset + 4, a.data(), a.size());
    putInt32(f, kComponentBOffset, bitsB);
    std::memset(f.data() + kComponentBOffset + 4, 0, kComponentCapacity);
    std::memcpy(f.data() + kComponentBOffset + 4, b.data(), b.size());
    return f;
  }
};

// The layout is the installed client's, made by another system: its numbers
// are pinned here once, and everything else takes them from
// trust/client_format.h.
TEST(ClientFormat, TheClientSystemsLayout) {
  const int locator[] = {kLocatorIdentityOffset, kLocatorKeyIdOffset, kLocatorDirectoryOffset, kLocatorFileCodeOffset,
                         kLocatorSize};
  const int file[] = {kParamIdentityOffset, kParamKeyIdOffset, kComponentAOffset, kComponentBOffset,
                      kParameterFileSize};
  // The gaps give the widths: identity 80, key identifier 16, directory 128 and file code 3 in the
  // locator; in the file each component is a 4-byte bit count and 512 bytes, so B starts 516 after
  // A and the file ends 516 after B, at 3592.
  EXPECT_EQ(std::vector<int>(std::begin(locator), std::end(locator)), (std::vector<int>{0, 80, 96, 224, 227}));
  EXPECT_EQ(std::vector<int>(std::begin(file), std::end(file)), (std::vector<int>{64, 240, 2560, 3076, 3592}));
}

ClientLocator parse(const std::vector<uint8_t>& record) {
  ClientLocator l;
  parseClientLocator(record.data(), l);
  return l;
}

TEST(ClientLocator, FieldsEndAtNulOrCapacityAndTrailingBlanksGo) {
  // The identity fills all 80 bytes with no NUL, and the directory is 14 characters and 114
  // spaces, exactly its 128 bytes; both are read whole and the spaces dropped.
  const ClientLocator l =
      parse(locatorRecord(std::string(80, 'I'), "0a1b2c3d4e5f60f1", "D:\\Apps\\Client" + std::string(114, ' '), "007"));
  EXPECT_EQ(std::string(l.identity), std::string(80, 'I'));
  EXPECT_EQ(std::string(l.keyId), "0a1b2c3d4e5f60f1");
  EXPECT_EQ(std::string(l.directory), "D:\\Apps\\Client");
  EXPECT_EQ(std::string(l.fileCode), "007");

  const ClientLocator inner = parse(locatorRecord("A", "", "C:\\My Client  \t ", "1"));
  // Only trailing spaces go: the tab ends the trimming, and the spaces before it stay.
  EXPECT_EQ(std::string(inner.directory), "C:\\My Client  \t");  // blanks are spaces only
}

TEST(ClientLocator, ParameterFilePaths) {
  const ClientLocator l = parse(locatorRecord("x", "", "D:\\Apps\\Client" + std::string(114, ' '), "007"));
  char path[260];
  // The path is the directory, a backslash, the given folder name, \DAT\S, the file code and .PAR.
  ASSERT_TRUE(parameterFilePath(l, "ZORVIK", path, sizeof path));
  EXPECT_STREQ(path, "D:\\Apps\\Client\\ZORVIK\\DAT\\S007.PAR");
  ASSERT_TRUE(parameterFilePath(l, "ZORNEL", path, sizeof path));
  EXPECT_STREQ(path, "D:\\Apps\\Client\\ZORNEL\\DAT\\S007.PAR");

  char small[20];
  // That path needs 35 bytes with its NUL, so a 20-byte buffer is refused rather than cut short.
  EXPECT_FALSE(parameterFilePath(l, "ZORVIK", small, sizeof small));
}

TEST(KeyIdentifier, UppercaseHexHighNibbleFirst) {
  const struct {
    std::vector<uint8_t> id;
    const char* digits;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000000"},
      {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0xF1}, "0A1B2C3D4E5F60F1"},
      {{0xFF, 0x10, 0x01, 0xAB, 0xCD, 0xEF, 0x90, 0x09}, "FF1001ABCDEF9009"},
  };
  for (const auto& c : cases) {
    // Holds 16 digits and a NUL; zeroing it gives EXPECT_STREQ an end even if only the digits are
    // written.
    char out[17] = {};
    formatKeyIdentifier(c.id.data(), out);
    EXPECT_STREQ(out, c.digits);
  }
}

TEST(KeyComponent, Rules) {
  std::vector<uint8_t> field(512, 0x5A);
  std::vector<uint8_t> zeros(512, 0);
  std::vector<uint8_t> leading(512, 0x5A);
  leading[0] = leading[1] = leading[2] = 0;
  // The byte count is bits / 8 rounded down: 1023 bits give 127 bytes, 7 give none, 4096 fill the
  // 512-byte field and 4104 would need 513; leading zero bytes are skipped, so 1024 bits behind
  // three zeros start at offset 3 and keep 125 of 128 bytes.
  const struct {
    const char* what;
    int32_t bits;
    const std::vector<uint8_t>* bytes;
    bool valid;
    int32_t offset, length;
  } cases[] = {
      {"1023 bits give 127 bytes", 1023, &field, true, 0, 127},
      {"one byte", 8, &field, true, 0, 1},
      {"seven bits give no byte", 7, &field, false, 0, 0},
      {"zero bits", 0, &field, false, 0, 0},
      {"negative", -8, &field, false, 0, 0},
      {"4096 bits fill the field", 4096, &field, true, 0, 512},
      {"4104 bits exceed it", 4104, &field, false, 0, 0},
      {"all declared bytes zero", 1024, &zeros, false, 0, 0},
      {"three leading zeros stripped", 1024, &leading, true, 3, 125},
  };
  for (const auto& c : cases) {
    // Starts from values no valid result has, so a valid case shows that keyComponent set both.
    KeyComponent k{nullptr, -1};
    EXPECT_EQ(keyComponent(c.bits, c.bytes->data(), k), c.valid) << c.what;
    if (c.valid) {
      EXPECT_EQ(k.bytes, c.bytes->data() + c.offset) << c.what;
      EXPECT_EQ(k.length, c.length) << c.what;
    }
  }
}

TEST(ParameterFile, MatchYieldsComponentsBThenAAndTheSignerId) {
  // A lower-case identity and key identifier here, against the file's mixed-case identity and the
  // upper-case digits, show that both compare without regard to case.
  const ClientLocator l = parse(locatorRecord("client seven", "0a1b2c3d4e5f60f1", "C:\\c", "001"));
  const std::vector<uint8_t> file = ParamFile().bytes();
  ClientKey key;
  ASSERT_TRUE(matchParameterFile(l, file.data(), file.size(), key));
  EXPECT_EQ(std::string(key.signerId, 16), "0A1B2C3D4E5F60F1");
  // The components point into the caller's buffer just past each 4-byte bit count, B first; A's 24
  // bits give 3 bytes and B's 64 bits give 8.
  EXPECT_EQ(key.first.bytes, file.data() + kComponentBOffset + 4);
  EXPECT_EQ(key.first.length, 8);
  EXPECT_EQ(key.second.bytes, file.data() + kComponentAOffset + 4);
  EXPECT_EQ(key.second.length, 3);
}

TEST(ParameterFile, Mismatches) {
  // Each edited file starts from the matching defaults and changes one field.
  const auto change = [](auto edit) {
    ParamFile p;
    edit(p);
    return p.bytes();
  };
  const struct {
    const char* what;
    std::vector<uint8_t> locator;
    std::vector<uint8_t> file;
    size_t size;
  } cases[] = {
      {"identity differs", locatorRecord("Client Eight", "0A1B2C3D4E5F60F1", "C:\\c", "001"), ParamFile().bytes(),
       size_t(kParameterFileSize)},
      {"identity is a prefix", locatorRecord("Client", "0A1B2C3D4E5F60F1", "C:\\c", "001"), ParamFile().bytes(),
       size_t(kParameterFileSize)},
      {"key identifier differs", locatorRecord("Client Seven", "0A1B2C3D4E5F60F2", "C:\\c", "001"), ParamFile().bytes(),
       size_t(kParameterFileSize)},
      {"key identifier short", locatorRecord("Client Seven", "0A1B2C3D4E5F60", "C:\\c", "001"), ParamFile().bytes(),
       size_t(kParameterFileSize)},
      {"file shorter than 3592 bytes", locatorRecord("Client Seven", "0A1B2C3D4E5F60F1", "C:\\c", "001"),
       ParamFile().bytes(), 3591},
      {"A bit length 0", locatorRecord("Client Seven", "0A1B2C3D4E5F60F1", "C:\\c", "001"),
       change([](ParamFile& p) { p.bitsA = 0; }), size_t(kParameterFileSize)},
      {"B bit length 4104", locatorRecord("Client Seven", "0A1B2C3D4E5F60F1", "C:\\c", "001"),
       change([](ParamFile& p) { p.bitsB = 4104; }), size_t(kParameterFileSize)},
      {"B negative", locatorRecord("Client Seven", "0A1B2C3D4E5F60F1", "C:\\c", "001"),
       change([](ParamFile& p) { p.bitsB = -2048; }), size_t(kParameterFileSize)},
      {"A all zero", locatorRecord("Client Seven", "0A1B2C3D4E5F60F1", "C:\\c", "001"), change([](ParamFile& p) {
         p.a = {0, 0, 0};
       }),
       size_t(kParameterFileSize)},
  };
  // Every case fails on its one difference: a prefix of the identity or a shortened key identifier
  // is not enough, and 3591 bytes is one short of the file.
  for (const auto& c : cases) {
    const ClientLocator l = parse(c.locator);
    ClientKey key;
    EXPECT_FALSE(matchParameterFile(l, c.file.data(), c.size, key)) << c.what;
  }
}

TEST(ParameterFile, IdentityComparesCaseInsensitivelyUpTo80Characters) {
  ParamFile p;
  // The identity fills its 80 bytes with no NUL in either record, so the match shows the
  // comparison stops at the field's width.
  p.identity = std::string(80, 'q');  // no NUL inside the 80 bytes
  const std::vector<uint8_t> file = p.bytes();
  const ClientLocator l = parse(locatorRecord(std::string(80, 'Q'), "0a1B2c3D4e5F60f1", "C:\\c", "001"));
  ClientKey key;
  EXPECT_TRUE(matchParameterFile(l, file.data(), file.size(), key));
}

}  // namespace
