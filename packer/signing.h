#pragma once
// Signature material through OpenSSL. An entry's signature is RSASSA-PKCS1-v1_5
// with SHA-256 over the signed digest block: SHA-1 of the whole file entry
// record (uncompressed) followed by the 16-byte signer identifier.
#include <memory>
#include <string>

#include "packer/file_io.h"
#include "base/signed_digest.h"

// The 36-byte block that a signature covers.
Bytes signedDigestBlock(const Bytes& entry, const std::string& signerId);

// The "publicKey" record: modulus then public exponent, each 128 bytes
// big-endian, left-padded with zeros. PackError unless the PEM file holds an
// RSA public key of exactly 1024 bits.
Bytes publicKeyRecord(const std::string& pemPath);

// An RSA private key read from a PEM file. The key stays inside OpenSSL and is
// never copied into an output or a message; encrypted keys are refused rather
// than prompted for.
class EntrySigner {
 public:
  explicit EntrySigner(const std::string& pemPath);
  ~EntrySigner();
  EntrySigner(const EntrySigner&) = delete;
  EntrySigner& operator=(const EntrySigner&) = delete;

  Bytes sign(const Bytes& entry, const std::string& signerId) const;
  // The same from the block signedDigestBlock made, so the entry need not be
  // kept.
  Bytes signDigestBlock(const Bytes& block) const;
  // True when the public half equals the key in this PEM public key file.
  bool matchesPublicKey(const std::string& publicPemPath) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// An RSA public key (any size) for offline verification.
class EntryVerifier {
 public:
  explicit EntryVerifier(const std::string& publicPemPath);
  // The key of a "publicKey" record: modulus, then exponent, 128 bytes each.
  explicit EntryVerifier(const Bytes& publicKeyRecord);
  ~EntryVerifier();
  EntryVerifier(const EntryVerifier&) = delete;
  EntryVerifier& operator=(const EntryVerifier&) = delete;

  bool verify(const Bytes& entry, const std::string& signerId, const Bytes& signature) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};
