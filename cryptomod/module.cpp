// The reference crypto module: SHA-1 entry hashes, RSASSA-PKCS1-v1_5/SHA-256
// signature checks and an authenticated encrypted output, all on the
// platform's CNG (bcrypt.dll) and DPAPI (crypt32.dll).
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/crypto_module.h"
#include "cryptomod/encrypted_format.h"

namespace {

#if defined(QEL_CRYPTO_FAULTS)
// Test build only: QELCRYPTO_FAULT="<call>:<kind>" makes that call fail the
// way a broken module would: "access" with an access violation, "raise" with
// the exception an MSVC-built module's uncaught C++ exception becomes,
// "throw" with a C++ exception of this module's own runtime.
void faultPoint(const char* call) {
  char request[64] = {};
  const DWORD n = GetEnvironmentVariableA("QELCRYPTO_FAULT", request, sizeof request);
  const char* colon = std::strchr(request, ':');
  if (n == 0 || n >= sizeof request || colon == nullptr) return;
  if (size_t(colon - request) != std::strlen(call) || std::strncmp(request, call, std::strlen(call)) != 0) return;
  if (std::strcmp(colon + 1, "raise") == 0) RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  if (std::strcmp(colon + 1, "throw") == 0) throw std::bad_alloc();
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}
#else
void faultPoint(const char*) {}
#endif

// Reference counting shared by the three objects; the last release deletes.
template <class Base>
class Counted : public Base {
 public:
  long addRef() override { return InterlockedIncrement(&references_); }
  long release() override {
    const long left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;

 private:
  volatile LONG references_ = 1;
};

class Sha1Hash final : public Counted<IHash> {
 public:
  ~Sha1Hash() override {
    closeHash();
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  bool open() { return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA1_ALGORITHM, nullptr, 0)); }

  void reserved2() override {}
  void reserved3() override {}
  bool init() override {
    closeHash();
    return BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
  }
  bool update(const uint8_t* data, int32_t length) override {
    faultPoint("update");
    if (hash_ == nullptr || length < 0) return false;
    return BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<UCHAR*>(data), ULONG(length), 0));
  }
  bool final(uint8_t* out) override {
    if (hash_ == nullptr) return false;
    bool ok = true;
    if (out != nullptr) ok = BCRYPT_SUCCESS(BCryptFinishHash(hash_, out, 20, 0));
    closeHash();
    return ok;
  }

 private:
  void closeHash() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    hash_ = nullptr;
  }
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

bool sha256(const uint8_t* data, ULONG length, UCHAR* out) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  const bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
                  BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<UCHAR*>(data), length, 0)) &&
                  BCRYPT_SUCCESS(BCryptFinishHash(hash, out, 32, 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

// Big-endian bytes without their leading zeros; empty when nothing remains.
std::vector<UCHAR> significant(const uint8_t* bytes, int32_t length) {
  int32_t skip = 0;
  while (skip < length && bytes[skip] == 0) ++skip;
  return std::vector<UCHAR>(bytes + skip, bytes + length);
}

class RsaKey final : public Counted<IPublicRSAKey2> {
 public:
  ~RsaKey() override {
    if (key_ != nullptr) BCryptDestroyKey(key_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  bool open(const uint8_t* modulus, int32_t modulusLength, const uint8_t* exponent, int32_t exponentLength) {
    if (modulus == nullptr || exponent == nullptr || modulusLength <= 0 || exponentLength <= 0) return false;
    const std::vector<UCHAR> n = significant(modulus, modulusLength);
    const std::vector<UCHAR> e = significant(exponent, exponentLength);
    // An even modulus or exponent is no RSA key; refuse it here rather than
    // let every verification fail later.
    if (n.empty() || e.empty() || (n.back() & 1) == 0 || (e.back() & 1) == 0 || (e.size() == 1 && e[0] == 1))
      return false;
    ULONG bits = ULONG(n.size()) * 8;
    for (UCHAR top = n[0]; (top & 0x80) == 0; top = UCHAR(top << 1)) --bits;

    std::vector<UCHAR> blob(sizeof(BCRYPT_RSAKEY_BLOB) + e.size() + n.size());
    auto* header = reinterpret_cast<BCRYPT_RSAKEY_BLOB*>(blob.data());
    header->Magic = BCRYPT_RSAPUBLIC_MAGIC;
    header->BitLength = bits;
    header->cbPublicExp = ULONG(e.size());
    header->cbModulus = ULONG(n.size());
    std::memcpy(blob.data() + sizeof(BCRYPT_RSAKEY_BLOB), e.data(), e.size());
    std::memcpy(blob.data() + sizeof(BCRYPT_RSAKEY_BLOB) + e.size(), n.data(), n.size());
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_RSA_ALGORITHM, nullptr, 0)) &&
           BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm_, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key_, blob.data(),
                                              ULONG(blob.size()), 0));
  }

  void reserved2() override {}
  void reserved3() override {}
  void reserved4() override {}
  void reserved5() override {}
  void reserved6() override {}
  bool verify(const uint8_t* signature, int32_t signatureLength, const uint8_t* block, int32_t blockLength) override {
    faultPoint("verify");
    if (signature == nullptr || block == nullptr || signatureLength <= 0 || blockLength < 0) return false;
    UCHAR digest[32];
    if (!sha256(block, ULONG(blockLength), digest)) return false;
    BCRYPT_PKCS1_PADDING_INFO padding = {BCRYPT_SHA256_ALGORITHM};
    return BCRYPT_SUCCESS(BCryptVerifySignature(key_, &padding, digest, sizeof digest, const_cast<UCHAR*>(signature),
                                                ULONG(signatureLength), BCRYPT_PAD_PKCS1));
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

class EncryptedFile final : public Counted<IEncryptOutput> {
 public:
  ~EncryptedFile() override {
    // Completing the file is the last release's job: seal the final chunk,
    // and never leave a file behind that a reader could not accept.
    bool complete = !failed_ && file_ != INVALID_HANDLE_VALUE && seal(nullptr, 0, true);
    if (file_ != INVALID_HANDLE_VALUE) complete = CloseHandle(file_) && complete;
    if (!complete && created_) DeleteFileA(path_.c_str());
    if (key_ != nullptr) BCryptDestroyKey(key_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }

  bool open(const char* path) {
    if (path == nullptr) return false;
    path_ = path;
    UCHAR fileKey[encfmt::kKeyLength];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, fileKey, sizeof fileKey, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    key_ = encfmt::openGcmKey(algorithm_, fileKey);
    DATA_BLOB plain = {sizeof fileKey, fileKey};
    DATA_BLOB wrapped = {};
    const bool protectedKey = key_ != nullptr && CryptProtectData(&plain, L"qelstub file key", nullptr, nullptr,
                                                                  nullptr, CRYPTPROTECT_UI_FORBIDDEN, &wrapped);
    SecureZeroMemory(fileKey, sizeof fileKey);
    if (!protectedKey) return false;

    header_.assign(encfmt::kMagic, encfmt::kMagic + sizeof encfmt::kMagic);
    encfmt::putUint32(header_, wrapped.cbData);
    header_.insert(header_.end(), wrapped.pbData, wrapped.pbData + wrapped.cbData);
    LocalFree(wrapped.pbData);

    // New, and never through a link: a link planted at the name after the
    // caller checked it fails the create instead of leading the bytes to its
    // target, and a dangling one is not followed to create that target.
    file_ = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    created_ = true;
    if (!put(header_.data(), ULONG(header_.size()))) failed_ = true;
    return !failed_;
  }

  bool write(const uint8_t* data, int32_t length) override {
    faultPoint("write");
    if (failed_ || data == nullptr || length < 0 || uint32_t(length) > encfmt::kMaxChunk) return false;
    if (!seal(data, ULONG(length), false)) failed_ = true;
    return !failed_;
  }

 private:
  bool put(const void* data, ULONG length) {
    DWORD done = 0;
    return length == 0 || (WriteFile(file_, data, length, &done, nullptr) && done == length);
  }

  bool seal(const uint8_t* data, ULONG length, bool last) {
    UCHAR nonce[encfmt::kNonceLength];
    UCHAR tag[encfmt::kTagLength];
    encfmt::chunkNonce(chunkIndex_++, last, nonce);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    encfmt::gcmInfo(info, nonce, tag, header_);
    // Never a null output: CNG would only report the size then, without a tag.
    std::vector<uint8_t> cipher(length > 0 ? length : 1);
    UCHAR none = 0;
    ULONG produced = 0;
    if (!BCRYPT_SUCCESS(BCryptEncrypt(key_, length > 0 ? const_cast<UCHAR*>(data) : &none, length, &info, nullptr, 0,
                                      cipher.data(), length, &produced, 0)) ||
        produced != length)
      return false;
    std::vector<uint8_t> chunkHeader;
    encfmt::putUint32(chunkHeader, length);
    return put(chunkHeader.data(), ULONG(chunkHeader.size())) && put(tag, sizeof tag) && put(cipher.data(), length);
  }

  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool created_ = false;
  bool failed_ = false;
  uint64_t chunkIndex_ = 0;
  std::vector<uint8_t> header_;
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

// Hands out a fresh object with its one reference, or null.
template <class Object, class... Args>
auto* created(Args... args) {
  auto* object = new (std::nothrow) Object();
  if (object != nullptr && !object->open(args...)) {
    object->release();
    object = nullptr;
  }
  return object;
}

}  // namespace

// Exported under the MSVC decorations of the factories (module.def).
extern "C" {

IHash* qelCreateHash(IHash::hashMode hashMode, IHash::filterMode filterMode) {
  faultPoint("createIHash");
  if (hashMode != IHash::hashModeSha1 || filterMode != IHash::filterModeNone) return nullptr;
  return created<Sha1Hash>();
}

IPublicRSAKey2* qelCreatePublicRsaKey(const uint8_t* modulus, int32_t modulusLength, const uint8_t* exponent,
                                      int32_t exponentLength) {
  faultPoint("createIPublicRSAKey2");
  return created<RsaKey>(modulus, modulusLength, exponent, exponentLength);
}

IEncryptOutput* qelCreateEncryptOutput(const char* path) { return created<EncryptedFile>(path); }
}
