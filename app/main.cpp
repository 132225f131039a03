#include <windows.h>

#include "app/launcher.h"
#include "base/error_codes.h"

namespace {
// Nothing is loaded from the folder the package was started from (a
// downloads folder may hold planted DLLs): system directory only.
void restrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault == nullptr || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryA("");
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  restrictDllSearch();
  if (!startLauncher(instance, commandLine)) return EXIT_STARTUP_FAILED;
  MSG message;
  BOOL got;
  // -1 is an error, not the end: only WM_QUIT ends the loop.
  while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return int(message.wParam);
}
