#include <gtest/gtest.h>
#include <windows.h>
#include <direct.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/commands.h"
#include "base/crypto_exports.h"
#include "base/crypto_holders.h"
#include "base/error_codes.h"
#include "base/module_guard.h"
#include "package/chunk_prefetch.h"
#include "package/created_files.h"
#include "package/encrypted_output.h"
#include "package/signature_step.h"
#include "tests/win/command_recorder.h"
#include "tests/win/memory_source.h"
#include "tests/win/scratch_directory.h"
#include "trust/verification.h"

namespace {

// --- counting fakes -------------------------------------------------------

struct Calls {
  int addRefs = 0, releases = 0, alive = 0;
  std::vector<std::string> log;
};

// addRef and release counted into Calls; the object outlives its last
// reference so that the test can look at it.
template <class Interface>
class Counted : public Interface {
 public:
  explicit Counted(Calls& calls) : calls_(calls) { ++calls_.alive; }
  long addRef() override {
    ++calls_.addRefs;
    return ++refs_;
  }
  long release() override {
    ++calls_.releases;
    const long left = --refs_;
    if (left == 0) --calls_.alive;
    return left;
  }
  long refs_ = 1;

 protected:
  Calls& calls_;
};

class FakeHash : public Counted<IHash> {
 public:
  using Counted::Counted;
  bool initResult = true, updateResult = true, finalResult = true;
  void reserved2() override {}
  void reserved3() override {}
  bool init() override {
    calls_.log.push_back("init");
    return initResult;
  }
  bool update(const uint8_t*, int32_t length) override {
    calls_.log.push_back("update " + std::to_string(length));
    return updateResult;
  }
  bool final(uint8_t* out) override {
    calls_.log.push_back(out == nullptr ? "final null" : "final");
    if (out != nullptr) std::memset(out, 0xAB, 20);
    return finalResult;
  }
};

class FakeKey : public Counted<IPublicRSAKey2> {
 public:
  using Counted::Counted;
  bool verifyResult = true;
  std::vector<uint8_t> signature, block;
  void reserved2() override {}
  void reserved3() override {}
  void reserved4() override {}
  void reserved5() override {}
  void reserved6() override {}
  bool verify(const uint8_t* s, int32_t n, const uint8_t* b, int32_t m) override {
    calls_.log.push_back("verify");
    signature.assign(s, s + n);
    block.assign(b, b + m);
    return verifyResult;
  }
};

// The fake output writes the plain bytes into the file and closes it on the
// last release, as the module would complete it.
Calls outputCalls;
int failWriteNumber = 0;   // 1-based; 0 never fails
int faultWriteNumber = 0;  // 1-based: that write faults as a broken module would
bool factoryReturnsNull = false;
// How the last release ends once the file is closed: as it should, with a
// fault, or reporting references still left (the file not completed).
enum class LastRelease { completes, faults, leavesAReference };
LastRelease lastRelease = LastRelease::completes;

class FakeOutput final : public IEncryptOutput {
 public:
  explicit FakeOutput(FILE* f) : file_(f) { ++outputCalls.alive; }
  long addRef() override {
    ++outputCalls.addRefs;
    return ++refs_;
  }
  long release() override {
    ++outputCalls.releases;
    outputCalls.log.push_back("release");
    const long left = --refs_;
    if (left == 0) {
      std::fclose(file_);
      --outputCalls.alive;
      if (lastRelease == LastRelease::faults) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
      }
      if (lastRelease == LastRelease::leavesAReference) return 1;
      delete this;  // final class: no virtual destructor needed
    }
    return left;
  }
  bool write(const uint8_t* data, int32_t length) override {
    outputCalls.log.push_back("write " + std::to_string(length));
    if (++writes_ == faultWriteNumber) {
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
    }
    if (writes_ == failWriteNumber) return false;
    return std::fwrite(data, 1, size_t(length), file_) == size_t(length);
  }

 private:
  FILE* file_;
  long refs_ = 1;
  int writes_ = 0;
};

}  // namespace

extern "C" IEncryptOutput* fakeCreateEncryptOutput(const char* path) {
  outputCalls.log.push_back(std::string("create ") + path);
  if (factoryReturnsNull) return nullptr;
  FILE* f = std::fopen(path, "wb");
  return f != nullptr ? new FakeOutput(f) : nullptr;
}

namespace {

// --- holders ----------------------------------------------------------------

TEST(Holders, RefHolderCountsEveryReference) {
  Calls calls;
  FakeHash hash(calls);
  {
    HashHolder a = HashHolder::adopt(&hash);  // takes over the factory's reference
    EXPECT_EQ(hash.refs_, 1);
    HashHolder b = a;
    EXPECT_EQ(hash.refs_, 2);
    b = b;  // self-assignment keeps the reference
    EXPECT_EQ(hash.refs_, 2);
    b.clear();
    EXPECT_EQ(hash.refs_, 1);
    EXPECT_EQ(b.get(), nullptr);
    HashHolder c;
    c = a;
    EXPECT_EQ(hash.refs_, 2);
  }
  EXPECT_EQ(hash.refs_, 0);
  EXPECT_EQ(calls.alive, 0);
  EXPECT_EQ(calls.addRefs, calls.releases - 1);  // the factory's reference came without addRef
}

TEST(Holders, KeyHolderHoldsTwoReferencesAndReleasesBoth) {
  Calls calls;
  FakeKey first(calls), second(calls);
  KeyHolder k = KeyHolder::adopt(&first);
  EXPECT_TRUE(k.isSet());
  EXPECT_EQ(k.get(), &first);
  EXPECT_EQ(first.refs_, 2);
  {
    KeyHolder copy = k;
    EXPECT_EQ(first.refs_, 4);
  }
  EXPECT_EQ(first.refs_, 2);
  k = KeyHolder::adopt(&second);  // the old key goes, the new one counts twice
  EXPECT_EQ(first.refs_, 0);
  EXPECT_EQ(second.refs_, 2);
  k.clear();
  EXPECT_FALSE(k.isSet());
  EXPECT_EQ(second.refs_, 0);
  EXPECT_EQ(calls.alive, 0);

  KeyHolder none = KeyHolder::adopt(nullptr);
  EXPECT_FALSE(none.isSet());
}

// --- the signature step ------------------------------------------------------

// Where the step is made to fail: one point per case, None for the good path.
enum class FailAt { None, NoHash, Init, Update, Final, NoKey, Verify };

struct SignatureCase {
  const char* what;
  FailAt failAt;
  std::vector<std::string> log;
};

TEST(SignatureStep, EachFailureStopsTheStep) {
  const SignatureCase cases[] = {
      {"all good", FailAt::None, {"init", "update 7", "final", "verify"}},
      {"no hash object", FailAt::NoHash, {}},
      {"init fails", FailAt::Init, {"init"}},
      {"update fails: computation discarded", FailAt::Update, {"init", "update 7", "final null"}},
      {"final fails", FailAt::Final, {"init", "update 7", "final"}},
      {"no key", FailAt::NoKey, {"init", "update 7", "final"}},
      {"verify fails", FailAt::Verify, {"init", "update 7", "final", "verify"}},
  };
  const uint8_t entry[7] = {1, 2, 3, 4, 5, 6, 7};
  std::memcpy(signedDigestBlock + 20, "SIGNER-ID-16CHAR", 16);
  for (const SignatureCase& c : cases) {
    const bool expected = c.failAt == FailAt::None;
    Calls calls;
    FakeHash hash(calls);
    FakeKey key(calls);
    hash.initResult = c.failAt != FailAt::Init;
    hash.updateResult = c.failAt != FailAt::Update;
    hash.finalResult = c.failAt != FailAt::Final;
    key.verifyResult = c.failAt != FailAt::Verify;
    if (c.failAt != FailAt::NoHash) hashHolder = HashHolder::adopt(&hash);
    if (c.failAt != FailAt::NoKey) keyHolder = KeyHolder::adopt(&key);
    HWND window = commandRecorder();
    MemorySource source{entry};
    EXPECT_EQ(verifyEntrySignature("qelTestEntry", readMemory, &source, sizeof entry, window), expected) << c.what;
    EXPECT_EQ(calls.log, c.log) << c.what;
    EXPECT_EQ(recordedCommands(), (RecordedCommands{stepVerifyCommand()})) << c.what;
    if (expected) {
      EXPECT_EQ(key.signature, (std::vector<uint8_t>{0x5a, 0x5a, 0x5a})) << c.what;
      std::vector<uint8_t> block(36, 0xAB);
      std::memcpy(block.data() + 20, "SIGNER-ID-16CHAR", 16);
      EXPECT_EQ(key.block, block) << c.what;
      EXPECT_EQ(std::memcmp(signedDigestBlock + 20, "SIGNER-ID-16CHAR", 16), 0) << "the signer identifier stays";
    }
    hashHolder.clear();
    keyHolder.clear();
    // Only what went into a holder had its factory reference released.
    EXPECT_EQ(calls.alive, int(c.failAt == FailAt::NoHash) + int(c.failAt == FailAt::NoKey)) << c.what;
  }
}

// With the module and a key loaded, an entry whose signature record is
// missing, or present with a header that claims more than the record holds,
// fails like a bad signature, before the module is asked anything.
TEST(SignatureStep, MissingOrDamagedSignatureRecordFails) {
  for (const char* key : {"qelUnsignedEntry", "qelDamagedEntry", "qelEmptyEntry"}) {
    Calls calls;
    FakeHash hash(calls);
    FakeKey fakeKey(calls);
    hashHolder = HashHolder::adopt(&hash);
    keyHolder = KeyHolder::adopt(&fakeKey);
    HWND window = commandRecorder();
    const uint8_t entry[3] = {1, 2, 3};
    MemorySource source{entry};
    EXPECT_FALSE(verifyEntrySignature(key, readMemory, &source, sizeof entry, window)) << key;
    EXPECT_EQ(recordedCommands(), (RecordedCommands{stepVerifyCommand()})) << key;
    EXPECT_TRUE(calls.log.empty()) << key;
    hashHolder.clear();
    keyHolder.clear();
  }
}

// --- the encrypted output -----------------------------------------------

bool exists(const char* path) { return _access(path, 0) == 0; }

class EncryptedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    cryptoModule = GetModuleHandleA(nullptr);  // the fake factory is exported by this exe
    outputCalls = Calls();
    failWriteNumber = 0;
    faultWriteNumber = 0;
    factoryReturnsNull = false;
    lastRelease = LastRelease::completes;
    _unlink(kPath);
  }
  void TearDown() override {
    cryptoModule = nullptr;
    // A file written whole is the run's, and deleted as the run's.
    removeCreated(kPath, false);
    _unlink(kPath);
  }
  // Two chunks; the second write fails however the fixture makes it fail: the
  // file is released once and deleted.
  void expectSecondWriteFailureReleasesThenDeletes() {
    std::vector<uint8_t> data(70000, 0x22);
    HWND window = commandRecorder();
    MemorySource source{data.data()};
    EXPECT_FALSE(writeEncryptedFile(kPath, readMemory, &source, int32_t(data.size()), window));
    EXPECT_EQ(outputCalls.log,
              (std::vector<std::string>{std::string("create ") + kPath, "write 65536", "write 4464", "release"}));
    EXPECT_EQ(outputCalls.releases, 1);
    EXPECT_EQ(recordedCommands(), (RecordedCommands{stepExtractCommand(0), stepExtractCommand(9362)}));
    EXPECT_FALSE(exists(kPath));
  }
  static constexpr const char* kPath = "qel_trust_test.out";
};

TEST_F(EncryptedOutput, ChunksAndProgressLikeThePlainPath) {
  std::vector<uint8_t> data(131073, 0x11);
  HWND window = commandRecorder();
  MemorySource source{data.data()};
  ASSERT_TRUE(writeEncryptedFile(kPath, readMemory, &source, int32_t(data.size()), window));
  EXPECT_EQ(outputCalls.log, (std::vector<std::string>{std::string("create ") + kPath, "write 65536", "write 65536",
                                                       "write 1", "release"}));
  EXPECT_EQ(recordedCommands(), (RecordedCommands{stepExtractCommand(0), stepExtractCommand(4999),
                                                  stepExtractCommand(9999), stepExtractCommand(10000)}));
  EXPECT_EQ(outputCalls.alive, 0);
  EXPECT_TRUE(exists(kPath));
}

TEST_F(EncryptedOutput, EmptyFileIsCreatedAndReleasedWithoutWrite) {
  HWND window = commandRecorder();
  MemorySource source{nullptr};
  ASSERT_TRUE(writeEncryptedFile(kPath, readMemory, &source, 0, window));
  EXPECT_EQ(outputCalls.log, (std::vector<std::string>{std::string("create ") + kPath, "release"}));
  EXPECT_EQ(recordedCommands(), (RecordedCommands{stepExtractCommand(0)}));
  EXPECT_TRUE(exists(kPath));
}

TEST_F(EncryptedOutput, FailedSecondWriteReleasesThenDeletes) {
  failWriteNumber = 2;
  expectSecondWriteFailureReleasesThenDeletes();
}

// The module faults in the second write: handled as a write that returns false.
TEST_F(EncryptedOutput, FaultingWriteReleasesThenDeletes) {
  faultWriteNumber = 2;
  expectSecondWriteFailureReleasesThenDeletes();
}

// The last release is where the module completes the file: one that faults
// or leaves references behind fails the entry, and the file goes.
TEST_F(EncryptedOutput, LastReleaseThatDoesNotCompleteFailsAndDeletes) {
  for (LastRelease how : {LastRelease::faults, LastRelease::leavesAReference}) {
    SCOPED_TRACE(how == LastRelease::faults ? "faults" : "leaves a reference");
    lastRelease = how;
    outputCalls = Calls();
    std::vector<uint8_t> data(70000, 0x33);
    HWND window = commandRecorder();
    MemorySource source{data.data()};
    EXPECT_FALSE(writeEncryptedFile(kPath, readMemory, &source, int32_t(data.size()), window));
    EXPECT_EQ(outputCalls.log,
              (std::vector<std::string>{std::string("create ") + kPath, "write 65536", "write 4464", "release"}));
    EXPECT_EQ(outputCalls.releases, 1);
    EXPECT_FALSE(exists(kPath));
  }
}

TEST_F(EncryptedOutput, NegativeSizeReleasesAndDeletes) {
  HWND window = commandRecorder();
  MemorySource source{nullptr};
  EXPECT_FALSE(writeEncryptedFile(kPath, readMemory, &source, -5, window));
  EXPECT_EQ(outputCalls.releases, 1);
  EXPECT_FALSE(exists(kPath));
}

TEST_F(EncryptedOutput, NoObjectOrNoFactoryDeletesNothing) {
  for (bool noFactory : {false, true}) {
    FILE* f = std::fopen(kPath, "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    factoryReturnsNull = !noFactory;
    if (noFactory) cryptoModule = nullptr;
    HWND window = commandRecorder();
    const uint8_t byte = 1;
    MemorySource source{&byte};
    EXPECT_FALSE(writeEncryptedFile(kPath, readMemory, &source, 1, window)) << noFactory;
    EXPECT_TRUE(recordedCommands().empty()) << noFactory;
    EXPECT_TRUE(exists(kPath)) << "nothing deleted, no factory: " << noFactory;
  }
}

// --- the reference module's output file -------------------------------------

using CreateOutput = IEncryptOutput*(const char*);

std::string fileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void writeText(const char* path, const char* text) {
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text, f);
  std::fclose(f);
}

// The module creates its output itself, after the launcher found the name
// free: whatever stands there by then, a link above all, fails the create,
// and nothing reaches what it leads to. The symbolic links are the host's
// (plant_links.py); a hard link the test makes.
TEST(ReferenceModuleOutput, IsCreatedNewAndNeverThroughALink) {
  // Loaded for this test only: another test checks that the run unloads its copy.
  const HMODULE module = LoadLibraryA(QEL_REFERENCE_MODULE);
  ASSERT_NE(module, nullptr) << QEL_REFERENCE_MODULE;
  auto* create =
      reinterpret_cast<CreateOutput*>(reinterpret_cast<void*>(GetProcAddress(module, QEL_EXPORT_CREATE_OUTPUT)));
  ASSERT_NE(create, nullptr);
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.enter("qelModuleOutput"));
  const char kUsers[] = "the user's own file\r\n";
  writeText("victim.txt", kUsers);
  writeText("plain.out", kUsers);
  ASSERT_TRUE(CreateHardLinkA("hard.out", "victim.txt", nullptr));
  const std::string links = QEL_PLANTED_LINKS;
  ASSERT_EQ(fileText(links + "/victim.txt"), kUsers) << "plant_links.py has not run";

  struct Case {
    const char* what;
    std::string path;
    std::string target;  // what the name leads to
    bool targetExists;
  };
  const Case cases[] = {
      {"symbolic link to a file", links + "/to_victim.out", links + "/victim.txt", true},
      {"dangling symbolic link", links + "/dangling.out", links + "/missing.txt", false},
      {"hard link", "hard.out", "victim.txt", true},
      {"plain file", "plain.out", "plain.out", true},
  };
  const uint8_t bytes[] = "the package's bytes";
  for (const Case& c : cases) {
    IEncryptOutput* output = create(c.path.c_str());
    EXPECT_EQ(output, nullptr) << c.what;
    if (output != nullptr) {
      output->write(bytes, sizeof bytes);
      output->release();
    }
    if (c.targetExists)
      EXPECT_EQ(fileText(c.target), kUsers) << c.what;
    else
      EXPECT_NE(_access(c.target.c_str(), 0), 0) << c.what;
  }

  // A free name is created and completed.
  IEncryptOutput* output = create("fresh.out");
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->write(bytes, sizeof bytes));
  EXPECT_EQ(output->release(), 0);
  EXPECT_GT(fileText("fresh.out").size(), sizeof bytes);

  for (const char* name : {"fresh.out", "hard.out", "plain.out", "victim.txt"}) _unlink(name);
  EXPECT_TRUE(scratch.leave());
  FreeLibrary(module);
}

// --- calls into a module that faults ----------------------------------------

void accessViolation() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// What an MSVC-built module's uncaught C++ exception is on the way out.
void msvcThrow() { RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

LONG WINAPI sentinelFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

TEST(ModuleGuard, ContainsWhatTheCallDoesNotHandle) {
  struct Case {
    const char* what;
    void (*body)();
    bool returns;
  };
  const Case cases[] = {
      {"returns", [] {}, true},
      {"access violation", accessViolation, false},
      {"C++ exception of an MSVC module", msvcThrow, false},
      {"exception handled inside the call",
       [] {
         try {
           throw 7;
         } catch (int) {
         }
       },
       true},
      {"access violation again", accessViolation, false},
  };
  SetUnhandledExceptionFilter(sentinelFilter);
  for (const Case& c : cases) {
    bool finished = false;
    EXPECT_EQ(guardedModuleCall([&] {
                c.body();
                finished = true;
              }),
              c.returns)
        << c.what;
    EXPECT_EQ(finished, c.returns) << c.what;
  }
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), sentinelFilter) << "the outer filter is back";
}

TEST(ModuleGuard, InnerFaultFailsOnlyTheInnerCall) {
  bool inner = true, after = false;
  EXPECT_TRUE(guardedModuleCall([&] {
    inner = guardedModuleCall([] { accessViolation(); });
    after = true;
  }));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(after);
}

// A hash that faults inside update: the entry is refused, the hash object is
// still released afterwards; the same with an entry of several chunks, which
// is inflated ahead while the module hashes.
TEST(ModuleGuard, FaultingHashRefusesTheEntry) {
  struct FaultingHash : FakeHash {
    using FakeHash::FakeHash;
    bool update(const uint8_t*, int32_t) override {
      accessViolation();
      return true;
    }
  };
  for (const size_t size : {size_t(7), size_t(5 * kChunkSize + 3)}) {
    SCOPED_TRACE(size);
    Calls calls;
    FaultingHash hash(calls);
    FakeKey key(calls);
    hashHolder = HashHolder::adopt(&hash);
    keyHolder = KeyHolder::adopt(&key);
    const std::vector<uint8_t> entry(size);
    MemorySource source{entry.data()};
    EXPECT_FALSE(verifyEntrySignature("qelTestEntry", readMemory, &source, int32_t(size), commandRecorder()));
    EXPECT_EQ(calls.log, (std::vector<std::string>{"init"}));
    clearGuarded(hashHolder);
    clearGuarded(keyHolder);
    EXPECT_EQ(calls.alive, 0);
    // Reading ahead stopped with the fault: no more than the slots hold.
    EXPECT_LE(source.reads, 1 + ChunkPrefetch::kSlots);
  }
}

// A key that throws in verify (as an MSVC module would) refuses the entry too.
TEST(ModuleGuard, ThrowingKeyRefusesTheEntry) {
  struct ThrowingKey : FakeKey {
    using FakeKey::FakeKey;
    bool verify(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
      msvcThrow();
      return true;
    }
  };
  Calls calls;
  FakeHash hash(calls);
  ThrowingKey key(calls);
  hashHolder = HashHolder::adopt(&hash);
  keyHolder = KeyHolder::adopt(&key);
  const uint8_t entry[7] = {};
  MemorySource source{entry};
  EXPECT_FALSE(verifyEntrySignature("qelTestEntry", readMemory, &source, sizeof entry, commandRecorder()));
  clearGuarded(hashHolder);
  clearGuarded(keyHolder);
  EXPECT_EQ(calls.alive, 0);
}

// A release that faults leaves the holder empty without a second call.
TEST(ModuleGuard, FaultingReleaseIsDroppedNotRepeated) {
  struct FaultingRelease : FakeHash {
    using FakeHash::FakeHash;
    long release() override {
      ++calls_.releases;
      accessViolation();
      return 0;
    }
  };
  Calls calls;
  FaultingRelease hash(calls);
  HashHolder holder = HashHolder::adopt(&hash);
  clearGuarded(holder);
  EXPECT_EQ(holder.get(), nullptr);
  EXPECT_EQ(calls.releases, 1);
}

// --- the key setup ---------------------------------------------------------

// The package has "cmoBase" but neither "publicKey" nor "vkrInfo": the module
// is loaded (states 3 and 4), then released again with its file.
TEST(SetupVerification, ModuleWithoutKeySourceIsReleased) {
  ScratchDirectory workspace;
  ASSERT_TRUE(workspace.enter("qelTrustWorkspace"));

  HWND window = commandRecorder();
  EXPECT_EQ(setupVerification(window), ERR_LOCATOR);
  EXPECT_EQ(cryptoModule, nullptr);
  EXPECT_FALSE(keyHolder.isSet());
  EXPECT_EQ(hashHolder.get(), nullptr);
  EXPECT_FALSE(exists("qelcrypto.dll")) << "the module file is deleted";
  EXPECT_EQ(GetModuleHandleA("qelcrypto.dll"), nullptr) << "the module is unloaded";
  RecordedCommands states;
  for (const RecordedCommand& c : recordedCommands())
    if (c.code == CMD_SET_STATE) states.push_back(c);
  EXPECT_EQ(states, (RecordedCommands{setStateCommand(3), setStateCommand(4)}));

  EXPECT_TRUE(workspace.leave()) << "the workspace is empty again";
}

}  // namespace
