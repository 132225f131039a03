#include "package/encrypted_output.h"

#include <cstdio>

#include "app/commands.h"
#include "package/file_entry.h"
#include "trust/crypto_holders.h"

namespace {
constexpr int32_t kChunkSize = 65536;
}

bool writeEncryptedFile(const char* path, const uint8_t* data, int32_t dataSize, HWND ownerWindow) {
  int32_t written = 0;
  {
    // Released on every way out of this block, an exception included; the
    // module completes the file on that last release.
    EncryptOutputHolder output = createEncryptOutputObject(path);
    if (output.get() == nullptr) return false;
    SendMessageA(ownerWindow, WM_COMMAND, CMD_STEP_EXTRACT, 0);
    while (written < dataSize) {
      const int32_t chunk = dataSize - written < kChunkSize ? dataSize - written : kChunkSize;
      if (!output.get()->write(data + written, chunk)) break;
      written += chunk;
      SendMessageA(ownerWindow, WM_COMMAND, CMD_STEP_EXTRACT, LPARAM(perTenThousand(written, dataSize)));
    }
  }
  if (written == dataSize) return true;
  _unlink(path);
  return false;
}
