#include "package/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/commands.h"
#include "base/process_state.h"
#include "package/chunk_prefetch.h"
#include "package/created_files.h"
#include "package/encrypted_output.h"
#include "package/extract_io.h"
#include "package/file_entry.h"
#include "package/record_keys.h"
#include "package/record_store.h"
#include "package/signature_step.h"

namespace {
size_t writeChunk(const void* data, size_t length, FILE* file) { return std::fwrite(data, 1, length, file); }

bool toFile(void* file, const uint8_t* chunk, int32_t length) {
  return entryChunkWriter(chunk, size_t(length), static_cast<FILE*>(file)) == size_t(length);
}

// The files that are run or loaded: held from their writing until then.
bool isProgram(const char* key) {
  return _stricmp(key, QEL_KEY_EXECUTABLE) == 0 || _stricmp(key, QEL_KEY_CRYPTO_MODULE) == 0;
}

// Where a program's bytes come from when it has to be checked against a
// second pass over its data: the record, opened again past the head only
// when a check asks for it.
struct ProgramData {
  const char* key;
  int32_t headLength;
  std::optional<RecordStream> stream;
};
bool programBytes(void* context, uint8_t* buffer, int32_t length) {
  auto* data = static_cast<ProgramData*>(context);
  if (!data->stream) {
    data->stream.emplace(data->key);
    if (!data->stream->skip(data->headLength)) return false;
  }
  return readRecordChunk(&*data->stream, buffer, length);
}
}  // namespace

ChunkWriter entryChunkWriter = writeChunk;

int32_t writeInChunks(HWND ownerWindow, ChunkSource source, void* sourceContext, int32_t dataSize, ChunkSink sink,
                      void* sinkContext) {
  // A few buffers per entry, whatever its size; the next chunks are inflated
  // while this one is written and its progress shown.
  ChunkPrefetch data(source, sourceContext, dataSize);
  if (dataSize > 0 && !data.ready()) return 0;
  sendProgress(ownerWindow, CMD_STEP_EXTRACT);
  int32_t written = 0;
  while (written < dataSize) {
    int32_t chunk = 0;
    const uint8_t* bytes = data.next(chunk);
    if (bytes == nullptr || !sink(sinkContext, bytes, chunk)) break;
    written += chunk;
    sendProgress(ownerWindow, CMD_STEP_EXTRACT, LPARAM(perTenThousand(written, dataSize)));
  }
  return written;
}

namespace {
// Notes the failing step and its Windows error, if it set one, and fails.
char* failAt(EntryReport& report, const char* step) {
  report.failedStep = step;
  report.error = GetLastError();
  return nullptr;
}
}  // namespace

char* extractFileEntry(const char* key, HWND ownerWindow, EntryReport* reportOut) {
  EntryReport unused;
  EntryReport& report = reportOut != nullptr ? *reportOut : unused;
  // Each step's own error, not one left by an earlier call.
  SetLastError(0);
  // The head (fields and name) is held whole; the data passes through a
  // fixed buffer on its way to the file.
  RecordStream entry(key);
  const int32_t size = entry.size();
  if (!entry.opened() || size <= 0) return failAt(report, "finding the record");
  int32_t headLength = 0;
  uint8_t* head = readFileEntryHead(readRecordChunk, &entry, size, headLength);
  if (head == nullptr) return failAt(report, "reading the entry's head");
  // Everything below frees the head on its way out.
  struct HeadBuffer {
    uint8_t* p;
    ~HeadBuffer() { std::free(p); }
  } owned{head};

  FileEntryView view;
  if (!parseFileEntryHead(head, size, view)) return failAt(report, "reading the entry's head");
  std::snprintf(report.name, sizeof report.name, "%s", view.name);
  report.dataSize = view.dataSize;
  if (view.indexed && (view.directoryIndex < 0 || view.directoryIndex >= directoryTable.count))
    return failAt(report, "finding the entry's folder");
  // The package names what gets written: nothing may land outside the workspace.
  if (!isSafeRelativePath(view.name)) return failAt(report, "checking the entry's name");

  char path[kPathCapacity];
  if (view.indexed) {
    if (!joinEntryPath(path, directoryTable.paths[view.directoryIndex], view.name))
      return failAt(report, "checking the entry's name");
  } else {
    if (std::strlen(view.name) >= sizeof path) return failAt(report, "checking the entry's name");
    std::strcpy(path, view.name);
  }
  std::snprintf(report.name, sizeof report.name, "%s", path);

  sendProgress(ownerWindow, CMD_SET_FILE, reinterpret_cast<LPARAM>(view.name));
  // A pass of its own over the whole entry, before any byte is written.
  if (cryptoModule != nullptr) {
    RecordStream whole(key);
    if (!verifyEntrySignature(key, readRecordChunk, &whole, size, ownerWindow))
      return failAt(report, "verifying the signature");
    report.verified = true;
  }

  if (encryptOutput) {
    report.encrypted = true;
    // The module creates the file itself: it must find nothing planted there.
    if (!nameIsFree(path)) return failAt(report, "finding the file's name free");
    // Remembered as the run's once written, gone when it fails.
    if (!writeEncryptedFile(path, readRecordChunk, &entry, view.dataSize, ownerWindow))
      return failAt(report, "writing the encrypted file");
    // Bytes past the data still belong to the record and must check out.
    char* result = entry.skip(entry.remaining()) ? _strdup(path) : nullptr;
    if (result == nullptr) {
      failAt(report, "reading past the data");
      deleteCreated(path, false);
    }
    return result;
  }

  // New, never over anything at that name (a planted link included).
  const bool program = isProgram(key);
  FILE* file = createNewFile(path, program);
  if (file == nullptr) return failAt(report, "creating the file");
  const int32_t written = writeInChunks(ownerWindow, readRecordChunk, &entry, view.dataSize, toFile, file);
  // Bytes past the data still belong to the record and must check out.
  bool complete = written == view.dataSize && entry.skip(entry.remaining());
  const char* step = complete ? nullptr : "writing the file";
  if (complete && program) {
    ProgramData data{key, headLength, std::nullopt};
    complete = closeAndHoldProgram(path, file, programBytes, &data, view.dataSize);
    if (!complete) step = "holding the program";
  } else {
    const bool closed = std::fclose(file) == 0;
    if (complete && !closed) step = "closing the file";
    complete = closed && complete;
  }
  char* result = complete ? _strdup(path) : nullptr;
  if (result == nullptr) {
    failAt(report, step != nullptr ? step : "copying the path");
    deleteCreated(path, false);
  }
  return result;
}
