#include "package/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/commands.h"
#include "base/process_state.h"
#include "package/created_files.h"
#include "package/encrypted_output.h"
#include "package/extract_io.h"
#include "package/file_entry.h"
#include "package/record_keys.h"
#include "package/record_store.h"
#include "package/signature_step.h"

namespace {
constexpr int32_t kChunkSize = 65536;

size_t writeChunk(const void* data, size_t length, FILE* file) { return std::fwrite(data, 1, length, file); }

bool toFile(void* file, const uint8_t* chunk, int32_t length) {
  return entryChunkWriter(chunk, size_t(length), static_cast<FILE*>(file)) == size_t(length);
}

// The bytes of an entry in memory, in order.
struct MemoryBytes {
  const uint8_t* next;
};
bool fromMemory(void* context, uint8_t* buffer, int32_t length) {
  auto* bytes = static_cast<MemoryBytes*>(context);
  std::memcpy(buffer, bytes->next, size_t(length));
  bytes->next += length;
  return true;
}

// The files that are run or loaded: held from their writing until then.
bool isProgram(const char* key) {
  return _stricmp(key, QEL_KEY_EXECUTABLE) == 0 || _stricmp(key, QEL_KEY_CRYPTO_MODULE) == 0;
}
}  // namespace

ChunkWriter entryChunkWriter = writeChunk;

int32_t writeInChunks(HWND ownerWindow, const uint8_t* data, int32_t dataSize, ChunkSink sink, void* context) {
  sendCommand(ownerWindow, CMD_STEP_EXTRACT, 0);
  int32_t written = 0;
  while (written < dataSize) {
    const int32_t chunk = dataSize - written < kChunkSize ? dataSize - written : kChunkSize;
    if (!sink(context, data + written, chunk)) break;
    written += chunk;
    sendCommand(ownerWindow, CMD_STEP_EXTRACT, LPARAM(perTenThousand(written, dataSize)));
  }
  return written;
}

char* extractFileEntry(const char* key, HWND ownerWindow) {
  const int32_t size = recordSize(key);
  if (size <= 0) return nullptr;
  auto* entry = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (entry == nullptr) return nullptr;
  // Everything below frees the entry on its way out.
  struct EntryBuffer {
    uint8_t* p;
    ~EntryBuffer() { std::free(p); }
  } owned{entry};

  FileEntryView view;
  if (!readRecord(key, entry, size) || !parseFileEntry(entry, size, view)) return nullptr;
  if (view.indexed && (view.directoryIndex < 0 || view.directoryIndex >= directoryTable.count)) return nullptr;
  // The package names what gets written: nothing may land outside the workspace.
  if (!isSafeRelativePath(view.name)) return nullptr;

  char path[kPathCapacity];
  if (view.indexed) {
    if (!joinEntryPath(path, directoryTable.paths[view.directoryIndex], view.name)) return nullptr;
  } else {
    if (std::strlen(view.name) >= sizeof path) return nullptr;
    std::strcpy(path, view.name);
  }

  sendCommand(ownerWindow, CMD_SET_FILE, reinterpret_cast<LPARAM>(view.name));
  if (cryptoModule != nullptr && !verifyEntrySignature(key, entry, size, ownerWindow)) return nullptr;

  if (encryptOutput) {
    // The module creates the file itself: it must find nothing planted there.
    if (!nameIsFree(path)) return nullptr;
    if (!writeEncryptedFile(path, view.data, view.dataSize, ownerWindow)) return nullptr;
    // The module made the file; from here on it is the run's to delete.
    if (!rememberCreatedFile(path)) return nullptr;
    char* result = _strdup(path);
    if (result == nullptr) removeCreated(path, false);
    return result;
  }

  // New, never over anything at that name (a planted link included).
  FILE* file = createNewFile(path);
  if (file == nullptr) return nullptr;
  const int32_t written = writeInChunks(ownerWindow, view.data, view.dataSize, toFile, file);
  std::fclose(file);

  bool complete = written == view.dataSize;
  if (complete && isProgram(key)) {
    MemoryBytes expected{view.data};
    complete = holdCreatedFile(path, fromMemory, &expected, view.dataSize);
  }
  char* result = complete ? _strdup(path) : nullptr;
  if (result == nullptr) removeCreated(path, false);
  return result;
}
