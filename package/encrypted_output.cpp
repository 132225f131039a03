#include "package/encrypted_output.h"

#include <cstdio>

#include "base/crypto_holders.h"
#include "base/module_guard.h"
#include "package/extract_io.h"

namespace {
// A write that faults fails like one that returns false.
bool toOutput(void* output, const uint8_t* chunk, int32_t length) {
  auto* object = static_cast<IEncryptOutput*>(output);
  bool written = false;
  return guardedModuleCall([&] { written = object->write(chunk, length); }) && written;
}
}  // namespace

bool writeEncryptedFile(const char* path, ChunkSource source, void* sourceContext, int32_t dataSize, HWND ownerWindow) {
  int32_t written = 0;
  {
    // Released on every way out of this block, an exception included; the
    // module completes the file on that last release.
    EncryptOutputHolder output = createEncryptOutputObject(path);
    if (output.get() == nullptr) return false;
    written = writeInChunks(ownerWindow, source, sourceContext, dataSize, toOutput, output.get());
    clearGuarded(output);
  }
  if (written == dataSize) return true;
  _unlink(path);
  return false;
}
