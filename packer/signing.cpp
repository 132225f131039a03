/*
 * Reads RSA keys through OpenSSL, from PEM files or from a 256-byte record, and uses them to sign
 * and check file entries. Signing and verifying both build the same block with signedDigestBlock,
 * then run a SHA-256 digest-sign or digest-verify with PKCS#1 v1.5 padding over it.
 * publicKeyRecord writes the record layout that the record constructor of EntryVerifier reads
 * back. OpenSSL failures become PackError with the library's reason, except in verify, which
 * answers false.
 */
#include "packer/signing.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "packer/pack_error.h"

namespace {

// Only publicKeyRecord enforces this size; EntryVerifier takes any. 128 bytes is 1024 bits, so
// such a modulus fills one component exactly.
constexpr int kPackageKeyBits = 1024;
constexpr int kComponentSize = 128;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Takes the earliest queued error and drops the rest, so a later message does not pick up stale
// ones; with an empty queue it assumes the PEM parse simply found nothing.
std::string opensslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "not a PEM key";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Returning -1 makes the PEM read fail on an encrypted key instead of prompting.
int refusePassphrase(char*, int, int, void*) { return -1; }

PkeyPtr loadPublicKey(const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
  if (!bio) throw PackError("cannot read " + path);
  EVP_PKEY* raw = nullptr;
  // Accepts both "PUBLIC KEY" (SubjectPublicKeyInfo) and "RSA PUBLIC KEY".
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  // A null decoder skips decoding and leaves raw null, so it ends in the same error as a failed
  // decode.
  const bool decoded = decoder && OSSL_DECODER_from_bio(decoder, bio.get()) == 1;
  OSSL_DECODER_CTX_free(decoder);
  if (!decoded || !raw) throw PackError(path + ": no RSA public key in PEM form (" + opensslReason() + ")");
  return PkeyPtr(raw);
}

Bytes sha1(const Bytes& data) {
  // Sized for the largest digest, then cut to the reported length: 20 bytes for SHA-1.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1)
    throw PackError("SHA-1 failed");
  digest.resize(length);
  return digest;
}

Bytes bignumParam(EVP_PKEY* key, const char* name, const std::string& path) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw PackError(path + ": cannot read the RSA key components");
  Bytes out(kComponentSize);
  // BN_bn2binpad left-pads with zeros and fails on numbers longer than 128 bytes; exponent 65537
  // becomes 125 zero bytes then 01 00 01.
  const bool fits = BN_bn2binpad(bn, out.data(), kComponentSize) == kComponentSize;
  BN_free(bn);
  if (!fits) throw PackError(path + ": an RSA key component exceeds 128 bytes");
  return out;
}

struct MdCtx {
  // Freed on every path, throws included; ctx may be null, and callers test it before use.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Bytes signedDigestBlock(const Bytes& entry, const std::string& signerId) {
  // 20 bytes of SHA-1 plus 16 identifier bytes give the fixed 36-byte block.
  if (signerId.size() != size_t(kSignerIdLength)) throw PackError("signer identifier must have 16 characters");
  Bytes block = sha1(entry);
  block.insert(block.end(), signerId.begin(), signerId.end());
  return block;
}

Bytes publicKeyRecord(const std::string& pemPath) {
  const PkeyPtr key = loadPublicKey(pemPath);
  const int bits = EVP_PKEY_get_bits(key.get());
  if (bits != kPackageKeyBits)
    throw PackError(pemPath + ": the package key must be a 1024-bit RSA key; this one has " + std::to_string(bits) +
                    " bits");
  // Modulus then exponent, 256 bytes, the size EntryVerifier's record constructor demands.
  Bytes record = bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_N, pemPath);
  const Bytes exponent = bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_E, pemPath);
  record.insert(record.end(), exponent.begin(), exponent.end());
  return record;
}

struct EntrySigner::Key {
  PkeyPtr pkey;
};

EntrySigner::EntrySigner(const std::string& pemPath) : key_(new Key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pemPath.c_str(), "r"), &BIO_free);
  if (!bio) throw PackError("cannot read " + pemPath);
  key_->pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, &refusePassphrase, nullptr));
  if (!key_->pkey) throw PackError(pemPath + ": no unencrypted private key in PEM form (" + opensslReason() + ")");
  // PEM_read_bio_PrivateKey accepts any key type, so RSA is checked here.
  if (EVP_PKEY_get_base_id(key_->pkey.get()) != EVP_PKEY_RSA)
    throw PackError(pemPath + ": the signing key is not an RSA key");
}

EntrySigner::~EntrySigner() = default;

Bytes EntrySigner::sign(const Bytes& entry, const std::string& signerId) const {
  return signDigestBlock(signedDigestBlock(entry, signerId));
}

Bytes EntrySigner::signDigestBlock(const Bytes& block) const {
  MdCtx md;
  EVP_PKEY_CTX* pctx = nullptr;
  size_t length = 0;
  // The first EVP_DigestSign, with no output buffer, only reports the signature length; pctx
  // belongs to md.ctx and is not freed here.
  if (!md.ctx || EVP_DigestSignInit(md.ctx, &pctx, EVP_sha256(), nullptr, key_->pkey.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(md.ctx, nullptr, &length, block.data(), block.size()) != 1)
    throw PackError("signing failed: " + opensslReason());
  Bytes signature(length);
  if (EVP_DigestSign(md.ctx, signature.data(), &length, block.data(), block.size()) != 1)
    throw PackError("signing failed: " + opensslReason());
  signature.resize(length);
  return signature;
}

bool EntrySigner::matchesPublicKey(const std::string& publicPemPath) const {
  const PkeyPtr pub = loadPublicKey(publicPemPath);
  // Any result other than 1, including type mismatch or unsupported comparison, counts as no
  // match.
  return EVP_PKEY_eq(key_->pkey.get(), pub.get()) == 1;
}

struct EntryVerifier::Key {
  PkeyPtr pkey;
};

EntryVerifier::EntryVerifier(const std::string& publicPemPath) : key_(new Key{loadPublicKey(publicPemPath)}) {}

EntryVerifier::EntryVerifier(const Bytes& record) : key_(new Key) {
  if (record.size() != size_t(2 * kComponentSize)) throw PackError("the publicKey record does not hold 256 bytes");
  BIGNUM* n = BN_bin2bn(record.data(), kComponentSize, nullptr);
  BIGNUM* e = BN_bin2bn(record.data() + kComponentSize, kComponentSize, nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* raw = nullptr;
  // The chain stops at the first failure, so params may stay null; every temporary is freed below
  // either way, and raw reaches key_ only on success.
  const bool ok = n && e && build && ctx && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
                  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
                  (params = OSSL_PARAM_BLD_to_param(build)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                  EVP_PKEY_fromdata(ctx, &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  EVP_PKEY_CTX_free(ctx);
  BN_free(n);
  BN_free(e);
  if (!ok) throw PackError("the publicKey record holds no usable RSA key (" + opensslReason() + ")");
  key_->pkey.reset(raw);
}

EntryVerifier::~EntryVerifier() = default;

bool EntryVerifier::verify(const Bytes& entry, const std::string& signerId, const Bytes& signature) const {
  const Bytes block = signedDigestBlock(entry, signerId);
  MdCtx md;
  EVP_PKEY_CTX* pctx = nullptr;
  const bool ok = md.ctx && EVP_DigestVerifyInit(md.ctx, &pctx, EVP_sha256(), nullptr, key_->pkey.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_DigestVerify(md.ctx, signature.data(), signature.size(), block.data(), block.size()) == 1;
  // A rejected or malformed signature leaves errors queued; clearing them keeps a later
  // opensslReason from reporting them.
  ERR_clear_error();
  return ok;
}
