#include "package/created_files.h"

#include <windows.h>
#include <winternl.h>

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
  bool workspace = false;  // its path is relative to the folder it was made in, not to itself
};

std::vector<Created> created;

// The folders the run made, held open from their creation to their removal:
// every create, check and delete in them goes through the folder object, so
// a rename or a junction put at a folder's name leads nowhere else. They share
// everything and hold no data access, so the setup program can still rename
// or delete whatever it likes. "" is the workspace. Each folder's volume is
// asked for once: what is opened inside it without following links is on it.
struct HeldFolder {
  std::string path;
  HANDLE handle;
  DWORD volume;
};
std::vector<HeldFolder> heldFolders;

enum class Kind { file, folder, any };

// Where a path of the run lives: its held folder (null while the run holds
// none, and the path is then opened by name) and its last component.
struct Place {
  const HeldFolder* folder = nullptr;
  std::wstring leaf;
};

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

// As Windows reads a path: either slash, and no trailing dots or blanks on a
// component.
std::string components(const char* path, std::string& leaf) {
  std::string folder;
  std::string part;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
      if (*p == '\0') break;
      folder += (folder.empty() ? "" : "\\") + part;
      part.clear();
    } else {
      part += *p;
    }
  }
  leaf = part;
  return folder;
}

std::string normalized(const char* path) {
  std::string leaf;
  const std::string folder = components(path, leaf);
  return folder.empty() ? leaf : folder + "\\" + leaf;
}

bool sameName(const std::string& a, const std::string& b) {
  const std::wstring wa = wide(a);
  const std::wstring wb = wide(b);
  return CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

// False when the run holds folders but none is the path's own.
bool placeOf(const char* path, Place& out) {
  out = Place{};
  std::string leaf;
  const std::string folder = components(path, leaf);
  if (heldFolders.empty()) {
    out.leaf = wide(leaf);
    return true;
  }
  for (const HeldFolder& f : heldFolders) {
    if (sameName(f.path, folder)) {
      out.folder = &f;
      out.leaf = wide(leaf);
      return !out.leaf.empty();
    }
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

using NtCreateFileFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG,
                                    ULONG, ULONG, ULONG, void*, ULONG);
using NtQueryInformationFileFn = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

template <class Fn>
Fn ntdll(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

constexpr ULONG kCreateNew = 2;        // FILE_CREATE
constexpr ULONG kOpenExisting = 1;     // FILE_OPEN
constexpr ULONG kDirectoryFile = 0x1;  // FILE_DIRECTORY_FILE
constexpr ULONG kNonDirectoryFile = 0x40;
constexpr ULONG kSynchronousIo = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenReparsePoint = 0x200000;
constexpr FILE_INFORMATION_CLASS kFileInternalInformation = FILE_INFORMATION_CLASS(6);

// Opens (or creates new) what stands at the place itself, relative to its
// held folder: a link there is opened as the link.
HANDLE openInFolder(const Place& place, DWORD access, DWORD share, ULONG disposition, Kind kind, DWORD attributes) {
  static const auto create = ntdll<NtCreateFileFn>("NtCreateFile");
  static const auto toError = ntdll<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  if (create == nullptr || toError == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING name;
  name.Buffer = const_cast<wchar_t*>(place.leaf.c_str());
  name.Length = name.MaximumLength = USHORT(place.leaf.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, place.folder->handle, nullptr);
  IO_STATUS_BLOCK io = {};
  const ULONG options = kSynchronousIo | kOpenReparsePoint |
                        (kind == Kind::folder ? kDirectoryFile
                         : kind == Kind::file ? kNonDirectoryFile
                                              : 0);
  HANDLE handle = nullptr;
  const LONG status =
      create(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition, options, nullptr, 0);
  if (status < 0) {
    SetLastError(toError(status));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Opens what stands at path itself: a link there is opened as the link.
HANDLE openObject(const char* path, DWORD access, DWORD share, bool directory) {
  Place place;
  if (!placeOf(path, place)) return INVALID_HANDLE_VALUE;
  if (place.folder != nullptr)
    return openInFolder(place, access, share, kOpenExisting, directory ? Kind::folder : Kind::file, 0);
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool plainAttributes(DWORD attributes, bool directory) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

// The identity of a plain file or folder; false for a link or any other
// reparse point. Inside a held folder the volume is the folder's.
bool identityOf(HANDLE handle, bool directory, Identity& out, const HeldFolder* folder = nullptr) {
  if (folder != nullptr) {
    static const auto query = ntdll<NtQueryInformationFileFn>("NtQueryInformationFile");
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    if (!plainAttributes(tag.FileAttributes, directory) || query == nullptr) return false;
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER index;
    if (query(handle, &io, &index, sizeof index, kFileInternalInformation) < 0) return false;
    out = {folder->volume, DWORD(uint64_t(index.QuadPart) >> 32), DWORD(index.QuadPart)};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  if (!plainAttributes(info.dwFileAttributes, directory)) return false;
  out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The identity of what an open of path gave, with the volume of its folder.
bool identityAt(const char* path, HANDLE handle, bool directory, Identity& out) {
  Place place;
  return placeOf(path, place) && identityOf(handle, directory, out, place.folder);
}

// The held folder of path itself, or null.
HeldFolder* heldFolder(const char* path) {
  const std::string folder = normalized(path);
  for (HeldFolder& f : heldFolders) {
    if (sameName(f.path, folder) && !f.path.empty()) return &f;
  }
  return nullptr;
}

void releaseFolder(HeldFolder* folder) {
  if (folder == nullptr) return;
  CloseHandle(folder->handle);
  heldFolders.erase(heldFolders.begin() + (folder - heldFolders.data()));
}

// Holds a folder of the run; its volume is asked for here, once.
bool holdFolder(const std::string& path, HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  heldFolders.push_back({normalized(path.c_str()), handle, info.dwVolumeSerialNumber});
  return true;
}

constexpr DWORD kFolderHoldAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
  entry = identityAt(path, handle, false, identity) ? find(path, &identity) : nullptr;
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
  HANDLE handle = openObject(path, FILE_READ_ATTRIBUTES, kShareAll, directory);
  if (handle == INVALID_HANDLE_VALUE) return false;
  Identity identity;
  const bool ok = identityAt(path, handle, directory, identity);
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
  const DWORD share = program ? FILE_SHARE_READ : 0;
  Place place;
  if (!placeOf(path, place)) return nullptr;
  HANDLE handle = place.folder != nullptr
                      ? openInFolder(place, access, share, kCreateNew, Kind::file, FILE_ATTRIBUTE_NORMAL)
                      : CreateFileA(path, access, share, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  Identity identity;
  if (!identityOf(handle, false, identity, place.folder)) {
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
    deleteCreated(path, false);
  }
  return file;
}

bool nameIsFree(const char* path) {
  Place place;
  if (!placeOf(path, place)) return false;
  if (place.folder != nullptr) {
    // Opened as itself, a link too, dangling or not.
    HANDLE handle = openInFolder(place, FILE_READ_ATTRIBUTES, kShareAll, kOpenExisting, Kind::any, 0);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return false;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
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
  const Created* known = find(path);
  if (known == nullptr) return Removal::refused;
  releaseHeldFile(path);
  // A folder is let go before it is deleted, its contents first; the
  // workspace last of all, by its name in the folder it was made in.
  if (known->workspace) {
    for (HeldFolder& f : heldFolders) CloseHandle(f.handle);
    heldFolders.clear();
  } else if (directory) {
    releaseFolder(heldFolder(path));
  }
  // By its name, with the volume asked for: Wine deletes a file by the path
  // it was opened with, so an object reached through a folder held since it
  // was moved would be deleted at the folder's old name, through whatever
  // stands there now. By name, what is deleted is what the check saw.
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  HANDLE handle = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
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

bool holdWorkspace(const char* name) {
  if (!heldFolders.empty()) return false;
  HANDLE handle = openObject(name, kFolderHoldAccess, kShareAll, true);
  if (handle == INVALID_HANDLE_VALUE) return false;
  Identity identity;
  if (!identityOf(handle, true, identity) || !holdFolder("", handle)) {
    CloseHandle(handle);
    return false;
  }
  Created entry{name, identity, nullptr};
  entry.workspace = true;
  created.push_back(entry);
  return true;
}

bool createRunDirectory(const char* path) {
  Place place;
  if (!placeOf(path, place)) return false;
  if (place.folder == nullptr) return CreateDirectoryA(path, nullptr) && remember(path, true);
  HANDLE handle = openInFolder(place, kFolderHoldAccess, kShareAll, kCreateNew, Kind::folder, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return false;
  Identity identity;
  if (!identityOf(handle, true, identity, place.folder) || !holdFolder(path, handle)) {
    CloseHandle(handle);
    return false;
  }
  created.push_back({path, identity, nullptr});
  return true;
}

bool workspaceIsCurrent() {
  const Created* workspace = nullptr;
  for (const Created& c : created) {
    if (c.workspace) workspace = &c;
  }
  if (workspace == nullptr) return false;
  HANDLE current = CreateFileA(".", FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (current == INVALID_HANDLE_VALUE) return false;
  Identity identity;
  const bool same = identityOf(current, true, identity) && identity == workspace->identity;
  CloseHandle(current);
  return same;
}

void RemovalRetries::pause(uint32_t milliseconds) { Sleep(milliseconds); }

namespace {
RemovalRetries* runRetries = nullptr;
}  // namespace

void useRemovalRetries(RemovalRetries* retries) { runRetries = retries; }

Removal deleteCreated(const char* path, bool directory) {
  Removal last = Removal::removed;
  const auto attempt = [&] { return last = removeCreated(path, directory); };
  if (runRetries == nullptr) {
    attempt();
  } else {
    removeWithRetries(attempt, runRetries->budget, [](uint32_t ms) { runRetries->pause(ms); });
  }
  return last;
}
