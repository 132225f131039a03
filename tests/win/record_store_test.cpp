// The record store and INI text records against a package made by qelpack.
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <cstring>
#include <string>
#include <vector>

#include "package/ini_text_record.h"
#include "package/record_store.h"
#include "tests/win/scratch_directory.h"

namespace {

const std::string kHello = "hello hello hello hello hello";

TEST(RecordStore, PackerRecordsAreNamedUpperCaseTypeQelLanguageZero) {
  HRSRC info = FindResourceExA(nullptr, "QEL", "TSTORED", 0);
  ASSERT_NE(info, nullptr);
  std::vector<WORD> languages;
  EnumResourceLanguagesA(
      nullptr, "QEL", "TSTORED",
      [](HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) -> BOOL {
        reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, std::vector<WORD>{0});
}

TEST(RecordStore, KeysMatchWithoutRegardToCase) {
  for (const char* key : {"qelMixedCase", "QELMIXEDCASE", "qelmixedcase"}) {
    EXPECT_EQ(recordSize(key), 4) << key;
    int32_t value = 0;
    ASSERT_TRUE(readRecord(key, &value, 4)) << key;
    EXPECT_EQ(value, 42);
  }
}

TEST(RecordStore, StoredAndDeflatedRecordsReadBack) {
  struct Case {
    const char* key;
    std::string text;
  };
  const Case cases[] = {
      {"tStored", "a stored record, written as it is"},
      {"tDeflated", "a deflated record a deflated record a deflated record a deflated record"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(recordSize(c.key), int32_t(c.text.size())) << c.key;
    std::string buffer(c.text.size(), '#');
    ASSERT_TRUE(readRecord(c.key, buffer.data(), int32_t(buffer.size()))) << c.key;
    EXPECT_EQ(buffer, c.text);
  }
}

TEST(RecordStore, SizesAndCapacities) {
  EXPECT_EQ(recordSize("tMissing"), 0);
  EXPECT_EQ(recordSize("tZero"), 0);
  EXPECT_TRUE(readRecord("tZero", nullptr, 0));
  char none[4];
  EXPECT_FALSE(readRecord("tMissing", none, 4));

  // One byte short of the payload: refused, buffer untouched.
  std::string buffer(32, '#');
  EXPECT_FALSE(readRecord("tStored", buffer.data(), 32));
  EXPECT_EQ(buffer, std::string(32, '#'));

  int32_t allOnes = -1;
  ASSERT_TRUE(readRecord("tOne", &allOnes, 4));
  EXPECT_EQ(allOnes, 7);
}

TEST(RecordStore, DamagedStreamsAndLyingHeaders) {
  std::string buffer(64, '#');
  EXPECT_FALSE(readRecord("tBadTrailer", buffer.data(), 29));
  EXPECT_FALSE(readRecord("tBadHeader", buffer.data(), 29));
  EXPECT_FALSE(readRecord("tLonger", buffer.data(), 28));

  // A stream that ends before its claimed size is damaged too.
  EXPECT_FALSE(readRecord("tShorter", buffer.data(), 40));

  // Rejected like a missing record, for the size as well.
  EXPECT_EQ(recordSize("tLying"), 0);
  EXPECT_FALSE(readRecord("tLying", buffer.data(), 100));
}

class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.enter("qelIniTest")); }
  void TearDown() override { EXPECT_TRUE(scratch_.leave()) << "something was left in " << scratch_.path(); }
  static bool iniFileExists() { return _access(".\\qelTemp_", 0) == 0; }
  ScratchDirectory scratch_;
};

TEST_F(InTemporaryDirectory, IniTextRecordLeavesNoFile) {
  IniTextRecord ini;
  ASSERT_TRUE(ini.open("tIni"));
  EXPECT_TRUE(iniFileExists());
  EXPECT_STREQ(ini.getValue("state", "title"), "Setup of the test");
  EXPECT_STREQ(ini.getValue("state", "empty"), "");
  EXPECT_STREQ(ini.getValue("state", "missing"), "");
  EXPECT_STREQ(ini.getValue("nosection", "title"), "");
  ini.close();
  EXPECT_FALSE(iniFileExists());
}

TEST_F(InTemporaryDirectory, IniTextRecordAbsentCreatesNothing) {
  IniTextRecord ini;
  EXPECT_FALSE(ini.open("tMissing"));
  EXPECT_FALSE(ini.open("tZero"));
  EXPECT_FALSE(iniFileExists());
}

}  // namespace
