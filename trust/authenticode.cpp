#include "trust/authenticode.h"

#include <windows.h>
#include <wintrust.h>

#include <cstddef>
#include <cstdint>

#include "base/error_codes.h"
#include "base/process_state.h"
#include "base/system_library.h"
#include "package/record_keys.h"
#include "package/record_store.h"

namespace {

// The trust data is given up to and including dwProvFlags, so that Wintrust
// leaves the later members alone whatever version the system has.
constexpr DWORD kTrustDataSize = offsetof(WINTRUST_DATA, dwProvFlags) + sizeof(DWORD);
#if defined(__i386__)
static_assert(kTrustDataSize == 44, "WINTRUST_DATA up to dwProvFlags is 44 bytes on i686");
static_assert(sizeof(WINTRUST_FILE_INFO) == 16, "WINTRUST_FILE_INFO is 16 bytes on i686");
#endif

// WINTRUST_ACTION_GENERIC_VERIFY_V2, here so that no import library is needed.
const GUID kGenericVerifyV2 = {0x00aac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);

// Only the copy in the system directory: the workspace or the launcher's own
// directory could hold a Wintrust.dll that approves anything.
HMODULE loadWintrust() { return loadSystemLibrary("Wintrust.dll"); }

// A parent for the system's trust dialogs, placed where they can be seen.
HWND createTrustWindow() {
  HWND window = CreateWindowExA(0, MAKEINTATOM(splashClassAtom), "qelAuthenticode", WS_POPUP, 0, 0, 0, 0,
                                splashWindow.load(), nullptr, launcherInstance, nullptr);
  if (window != nullptr) SetWindowPos(window, HWND_TOP, 300, 200, 0, 0, SWP_SHOWWINDOW);
  return window;
}

}  // namespace

bool authenticodeRequested() {
  int32_t value = 0;
  return readRecord(QEL_KEY_CHECK_AUTHENTICODE, &value, sizeof value) && value != 0;
}

ErrorCode checkAuthenticode(bool dialogs) {
  if (!authenticodeRequested()) return ERR_NONE;
  HMODULE wintrust = loadWintrust();
  if (wintrust == nullptr) return ERR_NONE;
  auto verifyTrust =
      reinterpret_cast<WinVerifyTrustFn>(reinterpret_cast<void*>(GetProcAddress(wintrust, "WinVerifyTrust")));
  if (verifyTrust == nullptr) {
    FreeLibrary(wintrust);
    return ERR_NONE;
  }
  // The file the run holds is judged, not whatever the name means by now;
  // a run that holds none cannot vouch for its file.
  HANDLE pinned = pinnedPackageFile();
  if (pinned == INVALID_HANDLE_VALUE) {
    FreeLibrary(wintrust);
    return ERR_AUTHENTICODE;
  }

  char ownPath[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, ownPath, MAX_PATH);
  WCHAR widePath[MAX_PATH] = {};
  // One character short of the buffer, so the zero fill keeps it terminated.
  MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ownPath, int(length), widePath, MAX_PATH - 1);

  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = widePath;
  fileInfo.hFile = pinned;

  WINTRUST_DATA trustData = {};
  trustData.cbStruct = kTrustDataSize;
  trustData.dwUIChoice = dialogs ? WTD_UI_ALL : WTD_UI_NONE;
  trustData.fdwRevocationChecks = WTD_REVOKE_NONE;
  trustData.dwUnionChoice = WTD_CHOICE_FILE;
  trustData.pFile = &fileInfo;

  HWND trustWindow = dialogs ? createTrustWindow() : nullptr;
  GUID action = kGenericVerifyV2;
  const LONG result = verifyTrust(trustWindow != nullptr ? trustWindow : splashWindow.load(), &action, &trustData);

  if (trustWindow != nullptr) DestroyWindow(trustWindow);
  FreeLibrary(wintrust);
  return result < 0 ? ERR_AUTHENTICODE : ERR_NONE;
}
