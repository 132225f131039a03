// Run-time DLL loading: by full path in the system directory only, so that a
// DLL planted beside the package or in the current folder never loads, even
// where the search path cannot be restricted.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/system_library.h"
#include "tests/win/scratch_directory.h"

namespace {

std::string lower(std::string text) {
  if (!text.empty()) CharLowerBuffA(&text[0], DWORD(text.size()));
  return text;
}

std::string moduleDirectory(HMODULE module) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, MAX_PATH);
  std::string text = path;
  return lower(text.substr(0, text.find_last_of('\\')));
}

TEST(SystemLibrary, LoadsFromTheSystemDirectory) {
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  for (const char* name : {"comctl32.dll", "Wintrust.dll"}) {
    HMODULE module = loadSystemLibrary(name);
    ASSERT_NE(module, nullptr) << name;
    EXPECT_EQ(moduleDirectory(module), lower(system)) << name;
    FreeLibrary(module);
  }
}

// A copy of a DLL under a name the system directory does not have, in the
// current folder: by name it loads, by system path it must not.
TEST(SystemLibrary, NeverLoadsAPlantedCopy) {
  ScratchDirectory folder;
  ASSERT_TRUE(folder.enter("qelPlantedDll"));
  ASSERT_TRUE(CopyFileA(QEL_PLANTED_DLL_SOURCE, "qelplanted.dll", FALSE)) << GetLastError();

  HMODULE byName = LoadLibraryA("qelplanted.dll");
  EXPECT_NE(byName, nullptr) << "the copy is loadable: a search by name finds it";
  if (byName != nullptr) FreeLibrary(byName);
  EXPECT_EQ(loadSystemLibrary("qelplanted.dll"), nullptr);

  EXPECT_TRUE(DeleteFileA("qelplanted.dll"));
  EXPECT_TRUE(folder.leave());
}

TEST(SystemLibrary, RefusesAnythingButAPlainName) {
  for (const char* name : {"", ".\\comctl32.dll", "sub/comctl32.dll", "C:comctl32.dll", "..\\system32\\comctl32.dll"})
    EXPECT_EQ(loadSystemLibrary(name), nullptr) << name;
  EXPECT_EQ(loadSystemLibrary(nullptr), nullptr);
  const std::string tooLong(300, 'x');
  EXPECT_EQ(loadSystemLibrary(tooLong.c_str()), nullptr);
}

}  // namespace
