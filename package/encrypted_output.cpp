#include "package/encrypted_output.h"

#include "base/crypto_holders.h"
#include "base/module_guard.h"
#include "package/created_files.h"
#include "package/extract_io.h"

namespace {
// A write that faults fails like one that returns false.
bool toOutput(void* output, const uint8_t* chunk, int32_t length) {
  auto* object = static_cast<IEncryptOutput*>(output);
  bool written = false;
  return guardedModuleCall([&] { written = object->write(chunk, length); }) && written;
}

// Drops the last reference, on which the module completes the file. A
// release that faults, or that leaves references behind, did not complete it.
bool releaseCompletes(EncryptOutputHolder& output) {
  IEncryptOutput* object = output.get();
  output.abandon();
  long left = -1;
  return guardedModuleCall([&] { left = object->release(); }) && left == 0;
}
}  // namespace

bool writeEncryptedFile(const char* path, ChunkSource source, void* sourceContext, int32_t dataSize, HWND ownerWindow) {
  bool complete = false;
  {
    // Released on every way out of this block, an exception included.
    EncryptOutputHolder output = createEncryptOutputObject(path);
    if (output.get() == nullptr) return false;
    const int32_t written = writeInChunks(ownerWindow, source, sourceContext, dataSize, toOutput, output.get());
    complete = releaseCompletes(output) && written == dataSize;
  }
  // What the module made there is the run's, complete or not; a link or
  // anything else that is not a plain file is never taken for it.
  const bool remembered = rememberCreatedFile(path);
  if (complete && remembered) return true;
  if (remembered) deleteCreated(path, false);
  return false;
}
