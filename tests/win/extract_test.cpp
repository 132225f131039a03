// extractFileEntry against a capturing owner window on the test's own thread:
// the exact commands it sends, what it writes and what it leaves.
#include <windows.h>

#include <gtest/gtest.h>
#include <direct.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/commands.h"
#include "base/process_state.h"
#include "package/extract.h"
#include "package/extract_io.h"
#include "tests/win/scratch_directory.h"

namespace {

struct Command {
  unsigned code;
  std::string name;  // CMD_SET_FILE
  LPARAM value;      // the others
  bool operator==(const Command& o) const { return code == o.code && name == o.name && value == o.value; }
};

std::vector<Command> captured;

LRESULT CALLBACK capture(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    const unsigned code = LOWORD(wParam);
    if (code == CMD_SET_FILE)
      captured.push_back({code, reinterpret_cast<const char*>(lParam), 0});
    else
      captured.push_back({code, "", lParam});
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

std::string fileContents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Command setFile(const char* name) { return {CMD_SET_FILE, name, 0}; }
Command step(LPARAM v) { return {CMD_STEP_EXTRACT, "", v}; }

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = capture;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "qelTestCapture";
    RegisterClassA(&wc);
    owner_ = CreateWindowA("qelTestCapture", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(owner_, nullptr);
    captured.clear();

    ASSERT_TRUE(scratch_.enter("qelExtractTest"));
    ASSERT_EQ(_mkdir("data"), 0);
    directoryTable.count = 1;
    directoryTable.paths[0] = const_cast<char*>("data");
  }
  void TearDown() override {
    directoryTable.count = 0;
    entryChunkWriter = defaultWriter_;
    _rmdir("data");
    EXPECT_TRUE(scratch_.leave()) << "something was left in " << scratch_.path();
    DestroyWindow(owner_);
  }

  // Extracts, checks the path and contents, deletes the file again.
  void expectWritten(const char* key, const char* path, size_t size) {
    char* written = extractFileEntry(key, owner_);
    ASSERT_NE(written, nullptr) << key;
    EXPECT_STREQ(written, path);
    EXPECT_EQ(fileContents(written).size(), size);
    _unlink(written);
    std::free(written);
  }

  HWND owner_ = nullptr;
  ScratchDirectory scratch_;
  ChunkWriter defaultWriter_ = entryChunkWriter;
};

TEST_F(Extraction, CommandSequencesAroundTheChunkSize) {
  struct Case {
    const char* key;
    const char* name;
    size_t size;
    std::vector<LPARAM> steps;
  };
  const Case cases[] = {
      {"qelData00000", "size0.dat", 0, {0}},
      {"qelData00001", "size65536.dat", 65536, {0, 10000}},
      {"qelData00002", "size65537.dat", 65537, {0, 9999, 10000}},
      {"qelData00003", "size131073.dat", 131073, {0, 4999, 9999, 10000}},
  };
  for (const Case& c : cases) {
    captured.clear();
    expectWritten(c.key, c.name, c.size);
    std::vector<Command> expected = {setFile(c.name)};
    for (LPARAM v : c.steps) expected.push_back(step(v));
    EXPECT_EQ(captured, expected) << c.key;
  }
}

TEST_F(Extraction, IndexedEntryLandsInItsDirectory) {
  expectWritten("qelData00004", "data\\x.dat", 18);
  EXPECT_EQ(captured, (std::vector<Command>{setFile("x.dat"), step(0), step(10000)}));
}

TEST_F(Extraction, IndexOutOfTheTableSendsNothing) {
  EXPECT_EQ(extractFileEntry("eIndexOne", owner_), nullptr);  // index 1 with one directory
  directoryTable.count = 0;
  EXPECT_EQ(extractFileEntry("qelData00004", owner_), nullptr);  // index 0, empty table
  EXPECT_TRUE(captured.empty());
  EXPECT_NE(_access("data\\x.dat", 0), 0);
  EXPECT_NE(_access("data\\y.dat", 0), 0);
}

TEST_F(Extraction, JoinedPathTooLongWritesNothing) {
  directoryTable.paths[0] = const_cast<char*>("datadatada");  // 10 + 1 + 250 characters
  EXPECT_EQ(extractFileEntry("eLongName", owner_), nullptr);
  EXPECT_TRUE(captured.empty());
}

TEST_F(Extraction, NegativeDataSizeLeavesNoFile) {
  EXPECT_EQ(extractFileEntry("eNegative", owner_), nullptr);
  EXPECT_EQ(captured, (std::vector<Command>{setFile("neg.dat"), step(0)}));
  EXPECT_NE(_access("neg.dat", 0), 0);
}

TEST_F(Extraction, WriteErrorInTheSecondChunkLeavesNoFile) {
  static int calls;
  calls = 0;
  entryChunkWriter = [](const void* data, size_t length, FILE* file) -> size_t {
    if (++calls == 2) return length / 2;  // a disk that fills up
    return std::fwrite(data, 1, length, file);
  };
  EXPECT_EQ(extractFileEntry("qelData00003", owner_), nullptr);
  EXPECT_EQ(captured, (std::vector<Command>{setFile("size131073.dat"), step(0), step(4999)}));
  EXPECT_NE(_access("size131073.dat", 0), 0);
}

TEST_F(Extraction, AnythingAtTheNameIsLeftAlone) {
  {
    std::ofstream planted("size0.dat", std::ios::binary);
    planted << "the user's own file";
  }
  EXPECT_EQ(extractFileEntry("qelData00000", owner_), nullptr);
  EXPECT_EQ(captured, (std::vector<Command>{setFile("size0.dat")}));
  EXPECT_EQ(fileContents("size0.dat"), "the user's own file");
  _unlink("size0.dat");
}

TEST_F(Extraction, MissingRecordYieldsNothing) {
  EXPECT_EQ(extractFileEntry("qelData00099", owner_), nullptr);
  EXPECT_TRUE(captured.empty());
}

}  // namespace
