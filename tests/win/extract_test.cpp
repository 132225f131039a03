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
#include "package/chunk_prefetch.h"
#include "package/extract.h"
#include "package/extract_io.h"
#include "tests/win/command_recorder.h"
#include "tests/win/scratch_directory.h"
#include "tests/tools/mixed_data.h"

namespace {

std::string fileContents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture gives each test a recorder window as owner, a scratch directory and an empty "data"
// folder registered as directory index 0. TearDown undoes the table and writer changes, and
// `leave()` then reports any file a test failed to remove.
class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = commandRecorder();
    ASSERT_NE(owner_, nullptr);
    ASSERT_TRUE(scratch_.enter("qelExtractTest"));
    ASSERT_EQ(_mkdir("data"), 0);
    // `paths` holds `char*`, hence the const_cast. Tests that change `count` or `paths[0]` rely on
    // SetUp and TearDown to reset them.
    directoryTable.count = 1;
    directoryTable.paths[0] = const_cast<char*>("data");
  }
  void TearDown() override {
    directoryTable.count = 0;
    // `defaultWriter_` is initialised when the fixture is constructed, before SetUp and before any
    // test body swaps the hook. Restoring it here stops a replaced writer from leaking into later
    // tests.
    entryChunkWriter = defaultWriter_;
    // `_rmdir` only removes an empty folder. A file extracted into "data" and not deleted keeps
    // the folder, and `leave()` then fails.
    _rmdir("data");
    EXPECT_TRUE(scratch_.leave()) << "something was left in " << scratch_.path();
  }

  // Extracts, checks the path and contents, deletes the file again.
  void expectWritten(const char* key, const char* path, size_t size) {
    // The returned path is heap memory that the caller releases with `std::free`.
    char* written = extractFileEntry(key, owner_);
    ASSERT_NE(written, nullptr) << key;
    EXPECT_STREQ(written, path);
    EXPECT_EQ(fileContents(written).size(), size);
    // Deleted right away so the scratch directory is empty again when TearDown checks it.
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
  // Progress runs from 0 to 10000 and is sent once before the first chunk and once after each
  // chunk. For example, 65537 bytes gives 65536*10000/65537 = 9999, then 10000. 131073 bytes gives
  // 4999, 9999, then 10000. A zero-size entry sends only the initial 0.
  const Case cases[] = {
      {"qelData00000", "size0.dat", 0, {0}},
      {"qelData00001", "size65536.dat", 65536, {0, 10000}},
      {"qelData00002", "size65537.dat", 65537, {0, 9999, 10000}},
      {"qelData00003", "size131073.dat", 131073, {0, 4999, 9999, 10000}},
  };
  for (const Case& c : cases) {
    // The recorder keeps commands across calls, so each case starts from an empty list.
    recordedCommands().clear();
    expectWritten(c.key, c.name, c.size);
    RecordedCommands expected = {setFileCommand(c.name)};
    for (LPARAM v : c.steps) expected.push_back(stepExtractCommand(v));
    EXPECT_EQ(recordedCommands(), expected) << c.key;
  }
}

// Without a progress window the same files are written with no progress
// command at all; the report says what happened to each.
TEST_F(Extraction, WithoutAProgressWindowNoProgressIsSent) {
  progressWindowExists = false;
  for (const char* key : {"qelData00000", "qelData00003", "qelData00004"}) {
    EntryReport report;
    char* written = extractFileEntry(key, owner_, &report);
    ASSERT_NE(written, nullptr) << key;
    EXPECT_STREQ(report.name, written);
    EXPECT_EQ(report.failedStep, nullptr);
    EXPECT_FALSE(report.verified);
    _unlink(written);
    std::free(written);
  }
  progressWindowExists = true;
  EXPECT_TRUE(recordedCommands().empty()) << recordedCommands().size() << " commands sent";
}

TEST_F(Extraction, IndexedEntryLandsInItsDirectory) {
  expectWritten("qelData00004", "data\\x.dat", 18);
  EXPECT_EQ(recordedCommands(),
            (RecordedCommands{setFileCommand("x.dat"), stepExtractCommand(0), stepExtractCommand(10000)}));
}

TEST_F(Extraction, IndexOutOfTheTableSendsNothing) {
  // "eIndexOne" names directory index 1 while the table holds one entry, so it is refused before
  // any command or file.
  EXPECT_EQ(extractFileEntry("eIndexOne", owner_), nullptr);  // index 1 with one directory
  directoryTable.count = 0;
  EXPECT_EQ(extractFileEntry("qelData00004", owner_), nullptr);  // index 0, empty table
  EXPECT_TRUE(recordedCommands().empty());
  // `_access` returning nonzero means no file was created under either name.
  EXPECT_NE(_access("data\\x.dat", 0), 0);
  EXPECT_NE(_access("data\\y.dat", 0), 0);
}

TEST_F(Extraction, JoinedPathTooLongWritesNothing) {
  // 10 + 1 + 250 = 261 characters after joining. `extractFileEntry` refuses this before sending
  // the set-file command.
  directoryTable.paths[0] = const_cast<char*>("datadatada");  // 10 + 1 + 250 characters
  EXPECT_EQ(extractFileEntry("eLongName", owner_), nullptr);
  EXPECT_TRUE(recordedCommands().empty());
}

TEST_F(Extraction, NegativeDataSizeLeavesNoFile) {
  EXPECT_EQ(extractFileEntry("eNegative", owner_), nullptr);
  // The entry is opened and announced, then stopped at the negative size. Only set-file and step 0
  // are sent.
  EXPECT_EQ(recordedCommands(), (RecordedCommands{setFileCommand("neg.dat"), stepExtractCommand(0)}));
  EXPECT_NE(_access("neg.dat", 0), 0);
}

TEST_F(Extraction, WriteErrorInTheSecondChunkLeavesNoFile) {
  // Static so that the captureless lambda, which converts to a plain `ChunkWriter` function, can
  // count calls. It is reset for each run.
  static int calls;
  calls = 0;
  entryChunkWriter = [](const void* data, size_t length, FILE* file) -> size_t {
    // A short count on the second call fails after one full chunk. That is why the expected
    // progress ends at 4999 and the partial file must be gone.
    if (++calls == 2) return length / 2;  // a disk that fills up
    return std::fwrite(data, 1, length, file);
  };
  EntryReport report;
  EXPECT_EQ(extractFileEntry("qelData00003", owner_, &report), nullptr);
  EXPECT_EQ(recordedCommands(),
            (RecordedCommands{setFileCommand("size131073.dat"), stepExtractCommand(0), stepExtractCommand(4999)}));
  EXPECT_NE(_access("size131073.dat", 0), 0);
  EXPECT_STREQ(report.name, "size131073.dat");
  EXPECT_EQ(report.dataSize, 131073);
  EXPECT_STREQ(report.failedStep, "writing the file");
}

TEST_F(Extraction, AnythingAtTheNameIsLeftAlone) {
  {
    // The inner scope closes the stream so the planted file is complete and unlocked before
    // extraction.
    std::ofstream planted("size0.dat", std::ios::binary);
    planted << "the user's own file";
  }
  EntryReport report;
  EXPECT_EQ(extractFileEntry("qelData00000", owner_, &report), nullptr);
  EXPECT_EQ(recordedCommands(), (RecordedCommands{setFileCommand("size0.dat")}));
  EXPECT_EQ(fileContents("size0.dat"), "the user's own file");
  EXPECT_STREQ(report.failedStep, "creating the file");
  // Creation refuses an existing name and reports `ERROR_FILE_EXISTS`. The planted bytes stay as
  // they were.
  EXPECT_EQ(report.error, DWORD(ERROR_FILE_EXISTS));
  _unlink("size0.dat");
}

TEST_F(Extraction, LargeEntryStreamsThroughChunkByChunk) {
  // That is 16 full 65536-byte chunks plus 4099 bytes, 17 chunks in all. The first step after 0 is
  // 65536*10000/1052675 = 622, and the last is capped at `size`, giving 10000.
  const size_t size = 1024 * 1024 + 4099;
  char* written = extractFileEntry("qelData00005", owner_);
  ASSERT_NE(written, nullptr);
  EXPECT_TRUE(fileContents(written) == mixedData(size));
  _unlink(written);
  std::free(written);
  RecordedCommands expected = {setFileCommand("big.dat"), stepExtractCommand(0)};
  // The loop visits each chunk end from 65536 to 1114112. `at` clamps the final one to `size`.
  for (size_t done = 65536; done < size + 65536; done += 65536) {
    const size_t at = done < size ? done : size;
    expected.push_back(stepExtractCommand(LPARAM(at * 10000 / size)));
  }
  EXPECT_EQ(recordedCommands(), expected);
}

TEST_F(Extraction, DamagedOrShortStreamLeavesNoFile) {
  struct Case {
    const char* key;
    const char* name;
  };
  for (const Case& c : {Case{"eDamaged", "damaged.dat"}, Case{"eShort", "short.dat"}}) {
    recordedCommands().clear();
    EXPECT_EQ(extractFileEntry(c.key, owner_), nullptr) << c.key;
    EXPECT_NE(_access(c.name, 0), 0) << c.key;
    // Every failing extraction must at least announce the file and send step 0 before reading any
    // data.
    ASSERT_GE(recordedCommands().size(), 2u) << c.key;
    EXPECT_EQ(recordedCommands()[0], setFileCommand(c.name)) << c.key;
    EXPECT_EQ(recordedCommands()[1], stepExtractCommand(0)) << c.key;
  }
  // The damage sits in the middle of 1 MiB: some chunks were written first.
  recordedCommands().clear();
  extractFileEntry("eDamaged", owner_);
  // Set-file, step 0, and at least three chunk steps prove that data before the damaged point was
  // written and then removed.
  EXPECT_GT(recordedCommands().size(), 4u);
}

TEST_F(Extraction, BytesPastTheDataAreReadButNotWritten) {
  // "eTrailing" carries 2 bytes of data followed by extra bytes. The file must hold exactly the 2.
  expectWritten("eTrailing", "t.dat", 2);
  EXPECT_EQ(recordedCommands(),
            (RecordedCommands{setFileCommand("t.dat"), stepExtractCommand(0), stepExtractCommand(10000)}));
}

TEST_F(Extraction, MissingRecordYieldsNothing) {
  EXPECT_EQ(extractFileEntry("qelData00099", owner_), nullptr);
  EXPECT_TRUE(recordedCommands().empty());
}

}  // namespace

// A source that numbers its bytes, records the length of every read and fails
// the read with index failAt. Read on the prefetcher's own thread; looked at
// only after the prefetcher is gone.
struct CountingSource {
  // -1 never equals a read count, so such a source never fails.
  int failAt = -1;
  int64_t offset = 0;
  std::vector<int32_t> reads;
};

bool readCounting(void* context, uint8_t* buffer, int32_t length) {
  auto* source = static_cast<CountingSource*>(context);
  // The read at index `failAt` fails, is logged as -1 and does not advance `offset`.
  if (int(source->reads.size()) == source->failAt) {
    source->reads.push_back(-1);
    return false;
  }
  // Each byte is its absolute offset mod 251. A chunk that is shifted, repeated or out of order
  // fails the comparison at the `same` check.
  for (int32_t i = 0; i < length; ++i) buffer[i] = uint8_t((source->offset + i) % 251);
  source->offset += length;
  source->reads.push_back(length);
  return true;
}

TEST(ChunkPrefetch, HandsOutTheSourceInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    int32_t total;
    int failAt;
  };
  const int32_t k = kChunkSize;
  const Case cases[] = {{1, -1},    {k, -1},        {k + 1, -1}, {3 * k + 5, -1}, {40 * k, -1}, {k + 1, 0},
                        {k + 1, 1}, {3 * k + 5, 2}, {40 * k, 0}, {40 * k, 17},    {40 * k, 39}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "total " << c.total << ", failing read " << c.failAt);
    CountingSource source;
    source.failAt = c.failAt;
    int handedOut = 0;
    {
      ChunkPrefetch prefetch(readCounting, &source, c.total);
      ASSERT_TRUE(prefetch.ready());
      for (int64_t done = 0; done < c.total; done += k, ++handedOut) {
        int32_t length = -1;
        const uint8_t* chunk = prefetch.next(length);
        // The length is checked before the null test, so a chunk whose read failed must still
        // report its expected length.
        EXPECT_EQ(length, c.total - done < k ? int32_t(c.total - done) : k) << "chunk " << handedOut;
        if (chunk == nullptr) break;
        bool same = true;
        for (int32_t i = 0; i < length && same; ++i) same = chunk[i] == uint8_t((done + i) % 251);
        ASSERT_TRUE(same) << "chunk " << handedOut;
      }
      int32_t length = -1;
      // Past the end or after a failure, `next` yields null. On a clean end it also sets the
      // length to 0.
      EXPECT_EQ(prefetch.next(length), nullptr);
      if (c.failAt < 0) {
        EXPECT_EQ(length, 0);
      }
    }
    // Ceiling division, e.g. 3k+5 gives 4 chunks.
    const int chunks = int((int64_t(c.total) + k - 1) / k);
    // Chunks before the failing read are handed out, so exactly `failAt` of them arrive.
    EXPECT_EQ(handedOut, c.failAt < 0 ? chunks : c.failAt);
    // Every read but a failed last one asked for the next whole chunk, and
    // nothing was read past the total or after the failure.
    std::vector<int32_t> expected;
    // For {3k+5, 2} the expected reads are k, k, -1. For {3k+5, -1} they are k, k, k, 5.
    for (int i = 0; i < chunks && (c.failAt < 0 || i <= c.failAt); ++i)
      expected.push_back(i == c.failAt ? -1 : (i + 1 < chunks ? k : c.total - (chunks - 1) * k));
    EXPECT_EQ(source.reads, expected);
  }
}

TEST(ChunkPrefetch, ConsumerThatStopsEarlyEndsTheReaderWithinItsSlots) {
  CountingSource source;
  {
    // Only 2 of 100 chunks are consumed before the prefetcher is destroyed.
    ChunkPrefetch prefetch(readCounting, &source, 100 * kChunkSize);
    int32_t length = 0;
    ASSERT_NE(prefetch.next(length), nullptr);
    ASSERT_NE(prefetch.next(length), nullptr);
    // Give the reader time to fill every slot it may.
    Sleep(50);
  }
  EXPECT_GE(source.reads.size(), 2u);
  // Reads are bounded by the 2 chunks consumed plus one read per slot, so destruction stops the
  // reader instead of draining the source.
  EXPECT_LE(source.reads.size(), size_t(2 + ChunkPrefetch::kSlots));
}
