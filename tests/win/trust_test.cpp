#include <gtest/gtest.h>
#include <windows.h>
#include <direct.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/commands.h"
#include "base/crypto_holders.h"
#include "base/error_codes.h"
#include "package/encrypted_output.h"
#include "package/signature_step.h"
#include "trust/verification.h"

namespace {

// --- a window that records the command channel ---------------------------

std::vector<std::pair<WPARAM, LPARAM>> commands;

LRESULT CALLBACK recordCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    commands.emplace_back(wParam, wParam == CMD_SET_FILE ? 0 : lParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND recorder() {
  static HWND window = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = recordCommands;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "qelTrustTestRecorder";
    RegisterClassA(&c);
    return CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
  }();
  commands.clear();
  return window;
}

using Commands = std::vector<std::pair<WPARAM, LPARAM>>;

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
int failWriteNumber = 0;  // 1-based; 0 never fails
bool factoryReturnsNull = false;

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
      delete this;  // final class: no virtual destructor needed
    }
    return left;
  }
  bool write(const uint8_t* data, int32_t length) override {
    outputCalls.log.push_back("write " + std::to_string(length));
    if (++writes_ == failWriteNumber) return false;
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

struct SignatureCase {
  const char* what;
  bool withHash, initOk, updateOk, finalOk, withKey, verifyOk;
  bool expected;
  std::vector<std::string> log;
};

TEST(SignatureStep, EachFailureStopsTheStep) {
  const SignatureCase cases[] = {
      {"all good", true, true, true, true, true, true, true, {"init", "update 7", "final", "verify"}},
      {"no hash object", false, true, true, true, true, true, false, {}},
      {"init fails", true, false, true, true, true, true, false, {"init"}},
      {"update fails: computation discarded",
       true,
       true,
       false,
       true,
       true,
       true,
       false,
       {"init", "update 7", "final null"}},
      {"final fails", true, true, true, false, true, true, false, {"init", "update 7", "final"}},
      {"no key", true, true, true, true, false, true, false, {"init", "update 7", "final"}},
      {"verify fails", true, true, true, true, true, false, false, {"init", "update 7", "final", "verify"}},
  };
  const uint8_t entry[7] = {1, 2, 3, 4, 5, 6, 7};
  std::memcpy(signedDigestBlock + 20, "SIGNER-ID-16CHAR", 16);
  for (const SignatureCase& c : cases) {
    Calls calls;
    FakeHash hash(calls);
    FakeKey key(calls);
    hash.initResult = c.initOk;
    hash.updateResult = c.updateOk;
    hash.finalResult = c.finalOk;
    key.verifyResult = c.verifyOk;
    if (c.withHash) hashHolder = HashHolder::adopt(&hash);
    if (c.withKey) keyHolder = KeyHolder::adopt(&key);
    HWND window = recorder();
    EXPECT_EQ(verifyEntrySignature("qelTestEntry", entry, sizeof entry, window), c.expected) << c.what;
    EXPECT_EQ(calls.log, c.log) << c.what;
    EXPECT_EQ(commands, (Commands{{CMD_STEP_VERIFY, 0}})) << c.what;
    if (c.expected) {
      EXPECT_EQ(key.signature, (std::vector<uint8_t>{0x5a, 0x5a, 0x5a})) << c.what;
      std::vector<uint8_t> block(36, 0xAB);
      std::memcpy(block.data() + 20, "SIGNER-ID-16CHAR", 16);
      EXPECT_EQ(key.block, block) << c.what;
      EXPECT_EQ(std::memcmp(signedDigestBlock + 20, "SIGNER-ID-16CHAR", 16), 0) << "the signer identifier stays";
    }
    hashHolder.clear();
    keyHolder.clear();
    // Only what went into a holder had its factory reference released.
    EXPECT_EQ(calls.alive, int(!c.withHash) + int(!c.withKey)) << c.what;
  }
}

TEST(SignatureStep, NoSignatureRecordPassesWithoutVerifying) {
  Calls calls;
  FakeHash hash(calls);
  hashHolder = HashHolder::adopt(&hash);
  HWND window = recorder();
  const uint8_t entry[3] = {1, 2, 3};
  EXPECT_TRUE(verifyEntrySignature("qelUnsignedEntry", entry, sizeof entry, window));
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(calls.log.empty());
  hashHolder.clear();
}

// --- the encrypted output -----------------------------------------------

class EncryptedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    cryptoModule = GetModuleHandleA(nullptr);  // the fake factory is exported by this exe
    outputCalls = Calls();
    failWriteNumber = 0;
    factoryReturnsNull = false;
    _unlink(kPath);
  }
  void TearDown() override {
    cryptoModule = nullptr;
    _unlink(kPath);
  }
  static constexpr const char* kPath = "qel_trust_test.out";
};

bool exists(const char* path) { return _access(path, 0) == 0; }

TEST_F(EncryptedOutput, ChunksAndProgressLikeThePlainPath) {
  std::vector<uint8_t> data(131073, 0x11);
  HWND window = recorder();
  ASSERT_TRUE(writeEncryptedFile(kPath, data.data(), int32_t(data.size()), window));
  EXPECT_EQ(outputCalls.log, (std::vector<std::string>{std::string("create ") + kPath, "write 65536", "write 65536",
                                                       "write 1", "release"}));
  EXPECT_EQ(
      commands,
      (Commands{{CMD_STEP_EXTRACT, 0}, {CMD_STEP_EXTRACT, 4999}, {CMD_STEP_EXTRACT, 9999}, {CMD_STEP_EXTRACT, 10000}}));
  EXPECT_EQ(outputCalls.alive, 0);
  EXPECT_TRUE(exists(kPath));
}

TEST_F(EncryptedOutput, EmptyFileIsCreatedAndReleasedWithoutWrite) {
  HWND window = recorder();
  ASSERT_TRUE(writeEncryptedFile(kPath, nullptr, 0, window));
  EXPECT_EQ(outputCalls.log, (std::vector<std::string>{std::string("create ") + kPath, "release"}));
  EXPECT_EQ(commands, (Commands{{CMD_STEP_EXTRACT, 0}}));
  EXPECT_TRUE(exists(kPath));
}

TEST_F(EncryptedOutput, FailedSecondWriteReleasesThenDeletes) {
  failWriteNumber = 2;
  std::vector<uint8_t> data(70000, 0x22);
  HWND window = recorder();
  EXPECT_FALSE(writeEncryptedFile(kPath, data.data(), int32_t(data.size()), window));
  EXPECT_EQ(outputCalls.log,
            (std::vector<std::string>{std::string("create ") + kPath, "write 65536", "write 4464", "release"}));
  EXPECT_EQ(outputCalls.releases, 1);
  EXPECT_EQ(commands, (Commands{{CMD_STEP_EXTRACT, 0}, {CMD_STEP_EXTRACT, 9362}}));
  EXPECT_FALSE(exists(kPath));
}

TEST_F(EncryptedOutput, NegativeSizeReleasesAndDeletes) {
  HWND window = recorder();
  EXPECT_FALSE(writeEncryptedFile(kPath, nullptr, -5, window));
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
    HWND window = recorder();
    const uint8_t byte = 1;
    EXPECT_FALSE(writeEncryptedFile(kPath, &byte, 1, window)) << noFactory;
    EXPECT_TRUE(commands.empty()) << noFactory;
    EXPECT_TRUE(exists(kPath)) << "nothing deleted, no factory: " << noFactory;
  }
}

// --- the key setup ---------------------------------------------------------

// The package has "cmoBase" but neither "publicKey" nor "vkrInfo": the module
// is loaded (states 3 and 4), then released again with its file.
TEST(SetupVerification, ModuleWithoutKeySourceIsReleased) {
  char base[MAX_PATH];
  ASSERT_NE(_getcwd(base, sizeof base), nullptr);
  char workspace[MAX_PATH];
  std::snprintf(workspace, sizeof workspace, "qel_trust_ws_%lu", GetCurrentProcessId());
  ASSERT_EQ(_mkdir(workspace), 0);
  ASSERT_EQ(_chdir(workspace), 0);

  HWND window = recorder();
  EXPECT_EQ(setupVerification(window), ERR_LOCATOR);
  EXPECT_EQ(cryptoModule, nullptr);
  EXPECT_FALSE(keyHolder.isSet());
  EXPECT_EQ(hashHolder.get(), nullptr);
  EXPECT_FALSE(exists("qelcrypto.dll")) << "the module file is deleted";
  EXPECT_EQ(GetModuleHandleA("qelcrypto.dll"), nullptr) << "the module is unloaded";
  Commands states;
  for (const auto& c : commands)
    if (c.first == CMD_SET_STATE) states.push_back(c);
  EXPECT_EQ(states, (Commands{{CMD_SET_STATE, 3}, {CMD_SET_STATE, 4}}));

  ASSERT_EQ(_chdir(base), 0);
  EXPECT_EQ(_rmdir(workspace), 0) << "the workspace is empty again";
}

}  // namespace
