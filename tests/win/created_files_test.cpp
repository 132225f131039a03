// What the run creates and deletes in its workspace: files made new, deletion
// of exactly the objects created, programs held unchanged until started, and
// the workspace folder of an elevated run.
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/workspace_folder.h"
#include "package/created_files.h"
#include "tests/win/scratch_directory.h"

namespace {

// holdCreatedFile's expected bytes from a string.
struct Expected {
  std::string text;
  size_t at = 0;
};
bool fromString(void* context, uint8_t* buffer, int32_t length) {
  auto* e = static_cast<Expected*>(context);
  if (e->at + size_t(length) > e->text.size()) return false;
  std::memcpy(buffer, e->text.data() + e->at, size_t(length));
  e->at += size_t(length);
  return true;
}

bool hold(const char* path, const std::string& text) {
  Expected expected{text};
  return holdCreatedFile(path, fromString, &expected, int32_t(text.size()));
}

std::string contents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool writeNew(const char* path, const std::string& text) {
  FILE* file = createNewFile(path);
  if (file == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

// Every case runs twice: by name in a plain folder, and inside a workspace
// the run holds, where everything goes through the held folders.
class CreatedFiles : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.enter("qelCreatedFiles"));
    if (GetParam()) {
      ASSERT_TRUE(CreateDirectoryA("ws", nullptr));
      ASSERT_TRUE(holdWorkspace("ws"));
      ASSERT_TRUE(SetCurrentDirectoryA("ws"));
      ASSERT_TRUE(workspaceIsCurrent());
    }
  }
  void TearDown() override {
    if (GetParam()) {
      SetCurrentDirectoryA("..");
      EXPECT_EQ(removeCreated("ws", true), Removal::removed);
    }
    EXPECT_TRUE(scratch_.leave()) << "something was left in " << scratch_.path();
  }
  ScratchDirectory scratch_;
};
INSTANTIATE_TEST_SUITE_P(ByNameAndInAHeldWorkspace, CreatedFiles, ::testing::Bool());

TEST_P(CreatedFiles, AFileIsCreatedNewAndNeverOverAnythingAtItsName) {
  writeFile("user.txt", "the user's own file");
  EXPECT_EQ(createNewFile("user.txt"), nullptr);
  EXPECT_EQ(contents("user.txt"), "the user's own file");
  // Not created by the run, so not the run's to delete.
  EXPECT_EQ(removeCreated("user.txt", false), Removal::refused);
  EXPECT_EQ(contents("user.txt"), "the user's own file");
  std::remove("user.txt");

  ASSERT_TRUE(writeNew("new.dat", "package bytes"));
  EXPECT_EQ(contents("new.dat"), "package bytes");
  EXPECT_EQ(removeCreated("new.dat", false), Removal::removed);
  EXPECT_NE(_access("new.dat", 0), 0);
  EXPECT_EQ(removeCreated("new.dat", false), Removal::refused);  // forgotten once deleted
}

TEST_P(CreatedFiles, ANameIsFreeOnlyWhenNothingStandsThere) {
  EXPECT_TRUE(nameIsFree("nothing.dat"));
  writeFile("something.dat", "x");
  EXPECT_FALSE(nameIsFree("something.dat"));
  std::remove("something.dat");
  ASSERT_TRUE(CreateDirectoryA("folder", nullptr));
  EXPECT_FALSE(nameIsFree("folder"));
  RemoveDirectoryA("folder");
}

TEST_P(CreatedFiles, WhatStandsInPlaceOfACreatedObjectIsNotDeleted) {
  ASSERT_TRUE(writeNew("a.dat", "package bytes"));
  // Another process puts its own file in its place.
  ASSERT_TRUE(MoveFileA("a.dat", "moved.dat"));
  writeFile("a.dat", "someone else's file");
  EXPECT_EQ(removeCreated("a.dat", false), Removal::refused);
  EXPECT_EQ(contents("a.dat"), "someone else's file");
  std::remove("a.dat");
  // Gone from its place: nothing to do, and the moved file is left alone.
  EXPECT_EQ(removeCreated("a.dat", false), Removal::absent);
  EXPECT_EQ(contents("moved.dat"), "package bytes");
  std::remove("moved.dat");

  ASSERT_TRUE(createRunDirectory("data"));
  ASSERT_TRUE(MoveFileA("data", "other"));
  ASSERT_TRUE(CreateDirectoryA("data", nullptr));
  EXPECT_EQ(removeCreated("data", true), Removal::refused);
  RemoveDirectoryA("data");
  RemoveDirectoryA("other");
}

TEST_P(CreatedFiles, AFolderWithAFileInsideIsBusyUntilEmpty) {
  ASSERT_TRUE(createRunDirectory("data"));
  writeFile("data\\left.txt", "left by the setup program");
  EXPECT_EQ(removeCreated("data", true), Removal::busy);
  std::remove("data\\left.txt");
  EXPECT_EQ(removeCreated("data", true), Removal::removed);
  EXPECT_NE(_access("data", 0), 0);
}

TEST_P(CreatedFiles, AHeldProgramCannotBeWrittenReplacedOrDeletedUntilReleased) {
  const std::string program = "MZ the package's program";
  ASSERT_TRUE(writeNew("setup.exe", program));
  ASSERT_TRUE(hold("setup.exe", program));

  HANDLE writer = CreateFileA("setup.exe", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(DeleteFileA("setup.exe"));
  writeFile("evil.exe", "MZ another program");
  EXPECT_FALSE(MoveFileExA("evil.exe", "setup.exe", MOVEFILE_REPLACE_EXISTING));
  // Readers, such as the loader, still get in.
  HANDLE reader =
      CreateFileA("setup.exe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

  releaseHeldFile("setup.exe");
  EXPECT_EQ(contents("setup.exe"), program);
  EXPECT_EQ(removeCreated("setup.exe", false), Removal::removed);
  std::remove("evil.exe");
}

TEST_P(CreatedFiles, AProgramChangedBeforeItIsHeldIsRefused) {
  const std::string program = "MZ the package's program";
  ASSERT_TRUE(writeNew("setup.exe", program));
  writeFile("setup.exe", "MZ changed in between");
  EXPECT_FALSE(hold("setup.exe", program));
  // Not held: the cleanup can delete it.
  EXPECT_EQ(removeCreated("setup.exe", false), Removal::removed);
}

// This test's own executable: a real image to write as a program.
std::string ownImage() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  return length > 0 && length < sizeof self ? contents(self) : std::string();
}

// held: whether it is held; checked: how many bytes a second pass over the
// data had to give. The file gets bytes and tail; the entry has bytes only.
bool writeProgram(const char* path, const std::string& bytes, bool& held, size_t& checked,
                  const std::string& tail = "") {
  FILE* file = createNewFile(path, true);
  if (file == nullptr) return false;
  const std::string inFile = bytes + tail;
  const bool written = std::fwrite(inFile.data(), 1, inFile.size(), file) == inFile.size();
  // While it is written, others may read it but never write it.
  HANDLE reader = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  HANDLE writer = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  const bool sharedAsExpected = reader != INVALID_HANDLE_VALUE && writer == INVALID_HANDLE_VALUE;
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  Expected expected{bytes};
  held = closeAndHoldProgram(path, file, fromString, &expected, int32_t(bytes.size()));
  checked = expected.at;
  return written && sharedAsExpected;
}

void expectHeld(const char* path, const std::string& bytes) {
  HANDLE writer = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << path;
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(CopyFileA("other.exe", path, FALSE)) << path;
  EXPECT_FALSE(MoveFileExA(path, "moved.exe", MOVEFILE_REPLACE_EXISTING)) << path;
  EXPECT_FALSE(DeleteFileA(path)) << path;
  EXPECT_EQ(contents(path), bytes) << path;
}

TEST_P(CreatedFiles, AProgramIsHeldFromItsWritingOnWhetherAnImageOrNot) {
  const std::string image = ownImage();
  ASSERT_GT(image.size(), 1024u);
  writeFile("other.exe", "MZ another program");
  const struct {
    const char* path;
    std::string bytes;
    bool checkedAgain;
  } cases[] = {
      // Held with no gap after the writer's close: nothing to check again.
      {"setup.exe", image, false},
      // Not an image: held after the close, and checked against its data.
      {"setup.cmd", "@echo the package's", true},
  };
  for (const auto& c : cases) {
    bool held = false;
    size_t checked = 0;
    ASSERT_TRUE(writeProgram(c.path, c.bytes, held, checked)) << c.path;
    ASSERT_TRUE(held) << c.path;
    EXPECT_EQ(checked, c.checkedAgain ? c.bytes.size() : 0u) << c.path;
    expectHeld(c.path, c.bytes);
    // The loader still gets in.
    HANDLE loader = CreateFileA(c.path, GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(loader, INVALID_HANDLE_VALUE) << c.path;
    if (loader != INVALID_HANDLE_VALUE) CloseHandle(loader);
    releaseHeldFile(c.path);
    EXPECT_EQ(removeCreated(c.path, false), Removal::removed) << c.path;
  }
  std::remove("other.exe");
}

// A program that holds more than its entry's data when it comes to be held
// (a tail appended after the data) is refused, image or not, and the cleanup
// can delete it.
TEST_P(CreatedFiles, AProgramLongerThanItsEntryIsRefused) {
  const std::string image = ownImage();
  ASSERT_GT(image.size(), 1024u);
  const struct {
    const char* path;
    std::string bytes;
    std::string tail;
  } cases[] = {
      {"setup.exe", image, "a tail"},
      {"setup.exe", image, std::string(1, '\0')},
      {"setup.cmd", "@echo the package's", "&& echo a tail"},
  };
  for (const auto& c : cases) {
    bool held = true;
    size_t checked = 0;
    ASSERT_TRUE(writeProgram(c.path, c.bytes, held, checked, c.tail)) << c.path;
    EXPECT_FALSE(held) << c.path << " with " << c.tail.size() << " bytes more";
    EXPECT_EQ(removeCreated(c.path, false), Removal::removed) << c.path;
  }
}

TEST_P(CreatedFiles, AnImageProgramStartsWhileHeld) {
  // The image is written as a program, held, and run by its path: the hold
  // lets the loader in, and what runs is what was written.
  const std::string image = ownImage();
  bool held = false;
  size_t checked = 0;
  ASSERT_TRUE(writeProgram("copy.exe", image, held, checked));
  ASSERT_TRUE(held);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  char commandLine[] = "copy.exe --gtest_filter=NoSuchTest";
  // Started elsewhere: under Wine an exited process can keep its current
  // folder a moment longer, and this one is removed at the end.
  char elsewhere[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(elsewhere, sizeof elsewhere), 0u);
  ASSERT_TRUE(CreateProcessA("copy.exe", commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, elsewhere,
                             &startup, &process));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  releaseHeldFile("copy.exe");
  EXPECT_EQ(removeCreated("copy.exe", false), Removal::removed);
  // Wine may let the process's exit be seen before its image is let go, and
  // the deleted file keeps its name until then (the run's cleanup retries a
  // busy folder for the same reason).
  for (int i = 0; i < 250 && _access("copy.exe", 0) == 0; ++i) Sleep(20);
  EXPECT_NE(_access("copy.exe", 0), 0);
}

TEST_P(CreatedFiles, AnElevatedWorkspaceLetsOnlySystemAndAdministratorsIn) {
  ASSERT_TRUE(createWorkspaceFolder("ws_plain", false));
  EXPECT_FALSE(createWorkspaceFolder("ws_plain", false));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  RemoveDirectoryA("ws_plain");

  ASSERT_TRUE(createWorkspaceFolder("ws_elevated", true));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA("ws_elevated", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            DWORD(ERROR_SUCCESS));
  char* sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &sddl, nullptr));
  const std::string got = sddl;
  LocalFree(sddl);
  LocalFree(descriptor);
  RemoveDirectoryA("ws_elevated");
  // Wine 8 keeps no descriptor for a folder: it reports SYSTEM and the user
  // whatever was given. Only a system that keeps it can show the ACL.
  if (got.rfind("D:P", 0) != 0) GTEST_SKIP() << "this system keeps no folder descriptor (reports " << got << ")";
  EXPECT_EQ(got, kElevatedWorkspaceSddl);
}

}  // namespace

namespace {

// Inside a held workspace a folder's name is looked up once, when it is made:
// what is created in it later follows the folder itself, even after another
// process has moved it and put another folder at its name.
TEST_P(CreatedFiles, AHeldFolderIsFollowedNotItsName) {
  if (!GetParam()) GTEST_SKIP() << "by name, the name is all there is";
  ASSERT_TRUE(createRunDirectory("data"));
  ASSERT_TRUE(createRunDirectory("data\\sub"));
  EXPECT_FALSE(createRunDirectory("data"));  // made new or not at all
  ASSERT_TRUE(MoveFileA("data", "moved"));
  ASSERT_TRUE(CreateDirectoryA("data", nullptr));

  ASSERT_TRUE(writeNew("data\\sub\\x.dat", "package bytes"));
  EXPECT_EQ(contents("moved\\sub\\x.dat"), "package bytes");
  EXPECT_NE(_access("data\\sub", 0), 0);
  EXPECT_FALSE(nameIsFree("data\\sub\\x.dat"));
  EXPECT_TRUE(nameIsFree("data\\y.dat"));
  // A folder the run did not make is no place for its files.
  EXPECT_EQ(createNewFile("other\\z.dat"), nullptr);

  // Deleted by name, as everything the cleanup deletes: what was moved away
  // with its folder is left alone, and so is the folder at its name now.
  EXPECT_EQ(removeCreated("data\\sub\\x.dat", false), Removal::absent);
  EXPECT_EQ(contents("moved\\sub\\x.dat"), "package bytes");
  EXPECT_EQ(removeCreated("data\\sub", true), Removal::absent);
  EXPECT_EQ(removeCreated("data", true), Removal::refused);
  EXPECT_EQ(_access("data", 0), 0);
  std::remove("moved\\sub\\x.dat");
  RemoveDirectoryA("moved\\sub");
  RemoveDirectoryA("data");
  RemoveDirectoryA("moved");
}

// Names are matched as Windows matches them: any case, either slash, no
// trailing dots.
TEST_P(CreatedFiles, AHeldFolderIsFoundAsWindowsReadsItsName) {
  if (!GetParam()) GTEST_SKIP() << "by name, Windows resolves the name itself";
  ASSERT_TRUE(createRunDirectory("Data"));
  for (const char* path : {"DATA\\a.dat", "data/b.dat", "data.\\c.dat"}) {
    ASSERT_TRUE(writeNew(path, "x")) << path;
    EXPECT_EQ(removeCreated(path, false), Removal::removed) << path;
  }
  EXPECT_EQ(removeCreated("Data", true), Removal::removed);
}

// A file held by someone else for a moment (a scanner reading a fresh file)
// is deleted once it is let go, within the run's budget; without the run's
// retries it is tried once and left.
TEST_P(CreatedFiles, ABusyFileIsDeletedOnceLetGoWithinTheBudget) {
  struct CountingRetries : RemovalRetries {
    void pause(uint32_t ms) override {
      ++pauses;
      Sleep(ms);
    }
    int pauses = 0;
  } retries;
  ASSERT_TRUE(writeNew("busy.dat", "x"));
  HANDLE scanner = CreateFileA("busy.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  EXPECT_EQ(deleteCreated("busy.dat", false), Removal::busy);
  HANDLE letGo = CreateThread(
      nullptr, 0,
      [](void* handle) -> DWORD {
        Sleep(150);
        CloseHandle(static_cast<HANDLE>(handle));
        return 0;
      },
      scanner, 0, nullptr);
  ASSERT_NE(letGo, nullptr);
  useRemovalRetries(&retries);
  EXPECT_EQ(deleteCreated("busy.dat", false), Removal::removed);
  useRemovalRetries(nullptr);
  EXPECT_GT(retries.pauses, 0);
  EXPECT_LT(retries.budget.remaining(), RetryBudget::kTotalMilliseconds);
  EXPECT_NE(_access("busy.dat", 0), 0);
  WaitForSingleObject(letGo, INFINITE);
  CloseHandle(letGo);
}

}  // namespace
