// qeldecrypt IN OUT: reads a file written by the module's encrypted output
// back, on the machine and account that wrote it. Exit 0 with OUT written,
// 1 when IN is not intact (nothing is written then), 2 on usage errors.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cryptomod/encrypted_format.h"

namespace {

// Checks the header, unwraps the file key with DPAPI, then opens the chunks in order, each with
// the nonce built from its index and from whether it ends the file; on false, out may hold partial
// plaintext, which main never writes.
bool decrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  // Twelve bytes are the 8-byte magic plus the uint32 wrapped-key length.
  if (in.size() < 12 || std::memcmp(in.data(), encfmt::kMagic, sizeof encfmt::kMagic) != 0) return false;
  const uint32_t wrappedLength = encfmt::getUint32(in.data() + 8);
  // Compared with what remains after those 12 bytes, so no sum can overflow.
  if (wrappedLength > in.size() - 12) return false;
  // The magic, the length and the wrapped key together are the associated data that every chunk
  // tag covers.
  const std::vector<uint8_t> header(in.begin(), in.begin() + 12 + wrappedLength);

  DATA_BLOB wrapped = {wrappedLength, const_cast<BYTE*>(in.data() + 12)};
  DATA_BLOB plain = {};
  if (!CryptUnprotectData(&wrapped, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain))
    return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // A blob of any other length is no file key: key stays null and the file is refused.
  BCRYPT_KEY_HANDLE key = plain.cbData == encfmt::kKeyLength ? encfmt::openGcmKey(algorithm, plain.pbData) : nullptr;
  SecureZeroMemory(plain.pbData, plain.cbData);
  LocalFree(plain.pbData);
  if (key == nullptr) return false;

  bool sawLast = false;
  bool ok = true;
  size_t at = header.size();
  for (uint64_t index = 0; ok && at < in.size(); ++index) {
    // Bytes after the final chunk, or too few left for a length and a tag, mean the file is not
    // intact.
    if (sawLast || in.size() - at < 4 + encfmt::kTagLength) {
      ok = false;
      break;
    }
    const uint32_t length = encfmt::getUint32(in.data() + at);
    at += 4;
    UCHAR tag[encfmt::kTagLength];
    std::memcpy(tag, in.data() + at, sizeof tag);
    at += sizeof tag;
    // Checked against the remaining bytes before the ciphertext is read, and capped by kMaxChunk
    // before anything is allocated.
    if (length > encfmt::kMaxChunk || length > in.size() - at) {
      ok = false;
      break;
    }
    // The final chunk is the one that ends the file.
    const bool last = at + length == in.size();
    UCHAR nonce[encfmt::kNonceLength];
    encfmt::chunkNonce(index, last, nonce);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    encfmt::gcmInfo(info, nonce, tag, header);
    // At least one byte, so the output pointer is never null, even for an empty final chunk.
    std::vector<uint8_t> plainChunk(length > 0 ? length : 1);
    UCHAR none = 0;
    ULONG produced = 0;
    ok = BCRYPT_SUCCESS(BCryptDecrypt(key, length > 0 ? const_cast<UCHAR*>(in.data() + at) : &none, length, &info,
                                      nullptr, 0, plainChunk.data(), length, &produced, 0)) &&
         produced == length;
    // Appended even after a failed tag; ok is then false, the loop stops and the result is
    // discarded.
    out.insert(out.end(), plainChunk.begin(), plainChunk.begin() + length);
    at += length;
    sawLast = last;
  }
  BCryptDestroyKey(key);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  // When nothing follows the header, the loop never runs and sawLast stays false, so the file is
  // refused.
  return ok && sawLast;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qeldecrypt IN OUT\n");
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::fprintf(stderr, "qeldecrypt: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> in((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> out;
  if (!decrypt(in, out)) {
    std::fprintf(stderr, "qeldecrypt: %s is damaged, incomplete or not ours\n", argv[1]);
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary);
  output.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return output ? 0 : 2;
}
