#include "package/created_files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Identity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const Identity& o) const {
    return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow;
  }
};

struct Created {
  std::string path;
  Identity identity;
  HANDLE held;
};

std::vector<Created> created;

// Opens what stands at path itself: a link there is opened as the link.
HANDLE openObject(const char* path, DWORD access, DWORD share, bool directory) {
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The identity of a plain file or folder; false for a link or any other
// reparse point.
bool identityOf(HANDLE handle, bool directory, Identity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory) return false;
  out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

Created* find(const char* path, const Identity* identity = nullptr) {
  for (Created& c : created) {
    if (c.path == path && (identity == nullptr || c.identity == *identity)) return &c;
  }
  return nullptr;
}

// Opens the file at path, and only when it is the one created there (its
// entry into entry); otherwise INVALID_HANDLE_VALUE and nothing stays open.
HANDLE openCreatedFile(const char* path, DWORD access, DWORD share, Created*& entry) {
  HANDLE handle = openObject(path, access, share, false);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  Identity identity;
  entry = identityOf(handle, false, identity) ? find(path, &identity) : nullptr;
  if (entry != nullptr) return handle;
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

void forget(const Created* entry) {
  for (auto it = created.begin(); it != created.end(); ++it) {
    if (&*it == entry) {
      created.erase(it);
      return;
    }
  }
}

bool remember(const char* path, bool directory) {
  HANDLE handle =
      openObject(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, directory);
  if (handle == INVALID_HANDLE_VALUE) return false;
  Identity identity;
  const bool ok = identityOf(handle, directory, identity);
  CloseHandle(handle);
  if (ok) created.push_back({path, identity, nullptr});
  return ok;
}

Removal fromError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Removal::absent;
    // Another process still has it open, or a folder's files are still
    // being deleted.
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DIR_NOT_EMPTY:
      return Removal::busy;
    default:
      return Removal::refused;
  }
}

bool sameContents(HANDLE handle, ExpectedBytes expected, void* context, int32_t size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(handle, &length) || length.QuadPart != size) return false;
  static constexpr int32_t kChunk = 65536;
  std::vector<uint8_t> inFile(kChunk);
  std::vector<uint8_t> wanted(kChunk);
  for (int32_t done = 0; done < size;) {
    const int32_t want = size - done < kChunk ? size - done : kChunk;
    DWORD got = 0;
    if (!ReadFile(handle, inFile.data(), DWORD(want), &got, nullptr) || got != DWORD(want)) return false;
    if (!expected(context, wanted.data(), want)) return false;
    if (std::memcmp(inFile.data(), wanted.data(), size_t(want)) != 0) return false;
    done += want;
  }
  return true;
}

}  // namespace

FILE* createNewFile(const char* path, bool program) {
  // A program is open to readers from the start, so that it can be held by a
  // second handle before this one closes.
  const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | (program ? GENERIC_READ : 0);
  HANDLE handle = CreateFileA(path, access, program ? FILE_SHARE_READ : 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  Identity identity;
  if (!identityOf(handle, false, identity)) {
    CloseHandle(handle);
    return nullptr;
  }
  created.push_back({path, identity, nullptr});
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  FILE* file = fd != -1 ? _fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    if (fd != -1)
      _close(fd);
    else
      CloseHandle(handle);
    removeCreated(path, false);
  }
  return file;
}

bool nameIsFree(const char* path) {
  // The directory's own listing: it shows a link without following it.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
}

bool rememberCreatedDirectory(const char* path) { return remember(path, true); }

bool rememberCreatedFile(const char* path) { return remember(path, false); }

bool holdCreatedFile(const char* path, ExpectedBytes expected, void* context, int32_t size) {
  Created* entry = nullptr;
  HANDLE handle = openCreatedFile(path, GENERIC_READ, FILE_SHARE_READ, entry);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Between the writer's close and this open the name was free to others:
  // what is held must be the very file written, unchanged.
  if (!sameContents(handle, expected, context, size)) {
    CloseHandle(handle);
    return false;
  }
  entry->held = handle;
  return true;
}

bool closeAndHoldProgram(const char* path, FILE* file, ExpectedBytes expected, void* context, int32_t size) {
  // While an image section of the file exists, nobody can open it for
  // writing; a second handle that does not share delete access keeps it from
  // being renamed or deleted. Together they cover the moment between the
  // writer's close and the hold. Share modes alone cannot: a hold opened
  // while the writer is still open has to share write access.
  HANDLE section = nullptr;
  HANDLE bridge = INVALID_HANDLE_VALUE;
  Created* entry = nullptr;
  if (std::fflush(file) == 0) {
    HANDLE writer = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    section = CreateFileMappingA(writer, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
  }
  if (section != nullptr) bridge = openCreatedFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, entry);
  const bool closed = std::fclose(file) == 0;
  bool held = false;
  if (closed && bridge != INVALID_HANDLE_VALUE) {
    // Nobody could write since the file was made: it holds what was written,
    // and that must be the entry's size, with no tail beyond the data.
    HANDLE handle = openCreatedFile(path, GENERIC_READ, FILE_SHARE_READ, entry);
    LARGE_INTEGER length;
    if (handle != INVALID_HANDLE_VALUE && GetFileSizeEx(handle, &length) && length.QuadPart == size) {
      entry->held = handle;
      held = true;
    } else if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  } else if (closed && section == nullptr) {
    // Not an image (a script, say): held after the close, checked against
    // its data.
    held = holdCreatedFile(path, expected, context, size);
  }
  if (bridge != INVALID_HANDLE_VALUE) CloseHandle(bridge);
  if (section != nullptr) CloseHandle(section);
  return held;
}

void releaseHeldFile(const char* path) {
  for (Created& c : created) {
    if (c.path == path && c.held != nullptr) {
      CloseHandle(c.held);
      c.held = nullptr;
    }
  }
}

Removal removeCreated(const char* path, bool directory) {
  if (find(path) == nullptr) return Removal::refused;
  releaseHeldFile(path);
  HANDLE handle = openObject(path, DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, directory);
  if (handle == INVALID_HANDLE_VALUE) {
    const Removal result = fromError(GetLastError());
    if (result == Removal::absent) forget(find(path));
    return result;
  }
  Identity identity;
  const Created* entry = identityOf(handle, directory, identity) ? find(path, &identity) : nullptr;
  if (entry == nullptr) {
    CloseHandle(handle);
    return Removal::refused;
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  const bool marked = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!marked) return fromError(error);
  forget(entry);
  return Removal::removed;
}
