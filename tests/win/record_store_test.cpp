// The record store and INI text records against a package made by qelpack.
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package/ini_text_record.h"
#include "package/record_store.h"
#include "tests/win/scratch_directory.h"
#include "tests/win/temporary_ini.h"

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

// The pinned package is the running image's own file, whatever its name; a
// copy with the same bytes is not, and while the run holds the file nobody
// renames, deletes or writes it.
TEST(RecordStore, ThePinnedPackageIsTheRunningImageAndStaysPut) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::wstring copy = std::wstring(self) + L".copy.exe";
  ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
  HANDLE other = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(isRunningImage(other));
  CloseHandle(other);
  DeleteFileW(copy.c_str());

  ASSERT_TRUE(pinPackageFile());
  EXPECT_TRUE(isRunningImage(pinnedPackageFile()));
  const std::wstring moved = std::wstring(self) + L".moved";
  EXPECT_FALSE(MoveFileW(self, moved.c_str()));
  EXPECT_EQ(CreateFileW(self, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Streams read through it give the records' bytes.
  const std::string stored = "a stored record, written as it is";
  std::vector<char> buffer(stored.size());
  RecordStream stream("tStored");
  ASSERT_TRUE(stream.opened());
  EXPECT_TRUE(stream.read(buffer.data(), int32_t(buffer.size())));
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), stored);
  releasePackageFile();
  EXPECT_EQ(pinnedPackageFile(), INVALID_HANDLE_VALUE);
  // Released, the file is the user's again.
  ASSERT_TRUE(MoveFileW(self, moved.c_str()));
  EXPECT_TRUE(MoveFileW(moved.c_str(), self));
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

// The current directory stands for the folder the package was started from;
// TEMP is a scratch folder of its own, so that the test sees exactly what the
// reader leaves there.
class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.enter("qelIniTemp"));
    ASSERT_TRUE(start_.enter("qelIniStart"));
    GetEnvironmentVariableA("TMP", savedTmp_, sizeof savedTmp_);
    GetEnvironmentVariableA("TEMP", savedTemp_, sizeof savedTemp_);
    SetEnvironmentVariableA("TMP", (temp_.path() + "\\").c_str());
    SetEnvironmentVariableA("TEMP", (temp_.path() + "\\").c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("TMP", savedTmp_[0] != '\0' ? savedTmp_ : nullptr);
    SetEnvironmentVariableA("TEMP", savedTemp_[0] != '\0' ? savedTemp_ : nullptr);
    EXPECT_TRUE(start_.leave()) << "something was left in " << start_.path();
    EXPECT_TRUE(temp_.leave()) << "something was left in " << temp_.path();
  }
  ScratchDirectory temp_, start_;
  char savedTmp_[MAX_PATH] = {}, savedTemp_[MAX_PATH] = {};
};

std::string directoryOf(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash == nullptr ? std::string() : std::string(path, slash);
}

TEST_F(InTemporaryDirectory, IniTextRecordUsesAFileOfItsOwnInTemp) {
  IniTextRecord ini;
  ASSERT_TRUE(ini.open("tIni"));
  EXPECT_EQ(directoryOf(ini.path()), temp_.path());
  EXPECT_EQ(temporaryIniFiles().size(), 1u);
  EXPECT_TRUE(filesMatching("*").empty()) << "nothing in the start folder";
  EXPECT_STREQ(ini.getValue("state", "title"), "Setup of the test");
  EXPECT_STREQ(ini.getValue("state", "empty"), "");
  EXPECT_STREQ(ini.getValue("state", "missing"), "");
  EXPECT_STREQ(ini.getValue("nosection", "title"), "");
  ini.close();
  EXPECT_FALSE(temporaryIniExists());
}

// Two readers at once (the error box while the progress window reads) get two
// files, and a user's own "qelTemp_" in the start folder is neither read,
// changed nor deleted.
TEST_F(InTemporaryDirectory, IniTextRecordLeavesTheUsersFileAlone) {
  const char userText[] = "[state]\r\ntitle=the user's own\r\n";
  FILE* own = std::fopen("qelTemp_", "wb");
  ASSERT_NE(own, nullptr);
  std::fwrite(userText, 1, sizeof userText - 1, own);
  std::fclose(own);

  IniTextRecord first, second;
  ASSERT_TRUE(first.open("tIni"));
  ASSERT_TRUE(second.open("tIni"));
  EXPECT_STRNE(first.path(), second.path());
  EXPECT_EQ(temporaryIniFiles().size(), 2u);
  EXPECT_STREQ(first.getValue("state", "title"), "Setup of the test");
  first.close();
  EXPECT_STREQ(second.getValue("state", "title"), "Setup of the test");
  second.close();
  EXPECT_TRUE(temporaryIniFiles().empty());

  std::string kept(sizeof userText - 1, '\0');
  own = std::fopen("qelTemp_", "rb");
  ASSERT_NE(own, nullptr);
  kept.resize(std::fread(&kept[0], 1, kept.size() + 1, own));
  std::fclose(own);
  EXPECT_EQ(kept, userText);
  EXPECT_EQ(_unlink("qelTemp_"), 0);
}

TEST_F(InTemporaryDirectory, IniTextRecordAbsentCreatesNothing) {
  IniTextRecord ini;
  EXPECT_FALSE(ini.open("tMissing"));
  EXPECT_FALSE(ini.open("tZero"));
  EXPECT_FALSE(temporaryIniExists());
}

// TEMP unusable: no file anywhere, and open says so.
TEST_F(InTemporaryDirectory, IniTextRecordWithoutTempFails) {
  const std::string missing = temp_.path() + "\\missing\\";
  SetEnvironmentVariableA("TMP", missing.c_str());
  SetEnvironmentVariableA("TEMP", missing.c_str());
  IniTextRecord ini;
  EXPECT_FALSE(ini.open("tIni"));
  EXPECT_STREQ(ini.path(), "");
  EXPECT_TRUE(filesMatching("*").empty()) << "nothing in the start folder";
}

}  // namespace
