#include "package/encrypted_output.h"

#include <cstdio>

#include "base/crypto_holders.h"
#include "package/extract_io.h"

namespace {
bool toOutput(void* output, const uint8_t* chunk, int32_t length) {
  return static_cast<IEncryptOutput*>(output)->write(chunk, length);
}
}  // namespace

bool writeEncryptedFile(const char* path, const uint8_t* data, int32_t dataSize, HWND ownerWindow) {
  int32_t written = 0;
  {
    // Released on every way out of this block, an exception included; the
    // module completes the file on that last release.
    EncryptOutputHolder output = createEncryptOutputObject(path);
    if (output.get() == nullptr) return false;
    written = writeInChunks(ownerWindow, data, dataSize, toOutput, output.get());
  }
  if (written == dataSize) return true;
  _unlink(path);
  return false;
}
