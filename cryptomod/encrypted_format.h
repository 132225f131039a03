#pragma once
// The module's encrypted file format, shared by the writer (the module) and
// the reader (qeldecrypt):
//
//   header  "QELENC01", uint32 wrappedKeyLength, wrapped key (DPAPI blob of
//           the 32-byte AES-256 file key, current user)
//   chunks  uint32 plainLength, 16-byte GCM tag, plainLength bytes ciphertext
//
// Chunk i is sealed with nonce = uint64 i, uint32 last (1 only for the final
// chunk), little-endian, and the header as associated data. Reordered chunks
// fail their tag through the index, a truncated file lacks its final chunk,
// and a changed header or wrapped key fails every tag or the unwrap.
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <vector>

#include "package/byte_order.h"

namespace encfmt {

constexpr char kMagic[8] = {'Q', 'E', 'L', 'E', 'N', 'C', '0', '1'};
constexpr ULONG kKeyLength = 32;
constexpr ULONG kNonceLength = 12;
constexpr ULONG kTagLength = 16;
// A reader refuses chunk lengths beyond this; the writer gets at most 64 KiB
// per call from the launcher.
constexpr uint32_t kMaxChunk = 16u << 20;

inline void chunkNonce(uint64_t index, bool last, UCHAR* nonce) {
  for (int i = 0; i < 8; ++i) nonce[i] = UCHAR(index >> (8 * i));
  nonce[8] = last ? 1 : 0;
  nonce[9] = nonce[10] = nonce[11] = 0;
}

inline void putUint32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline uint32_t getUint32(const uint8_t* p) { return uint32_t(readLe32(p)); }

// An AES-256-GCM key object for the raw file key; null on failure.
inline BCRYPT_KEY_HANDLE openGcmKey(BCRYPT_ALG_HANDLE& algorithm, const UCHAR* key) {
  algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) return nullptr;
  BCRYPT_KEY_HANDLE handle = nullptr;
  const auto* mode = reinterpret_cast<const UCHAR*>(BCRYPT_CHAIN_MODE_GCM);
  if (!BCRYPT_SUCCESS(BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE, const_cast<UCHAR*>(mode),
                                        sizeof(BCRYPT_CHAIN_MODE_GCM), 0)) ||
      !BCRYPT_SUCCESS(
          BCryptGenerateSymmetricKey(algorithm, &handle, nullptr, 0, const_cast<UCHAR*>(key), kKeyLength, 0))) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
    algorithm = nullptr;
    return nullptr;
  }
  return handle;
}

inline void gcmInfo(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& info, UCHAR* nonce, UCHAR* tag,
                    const std::vector<uint8_t>& header) {
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce;
  info.cbNonce = kNonceLength;
  info.pbTag = tag;
  info.cbTag = kTagLength;
  info.pbAuthData = const_cast<UCHAR*>(header.data());
  info.cbAuthData = ULONG(header.size());
}

}  // namespace encfmt
