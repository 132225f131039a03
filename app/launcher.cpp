#include "app/launcher.h"

#include <process.h>

#include "app/launcher_state.h"
#include "app/system_library.h"

HINSTANCE launcherInstance = nullptr;
ATOM splashClassAtom = 0;
std::atomic<HWND> splashWindow{nullptr};
std::atomic<bool> splashUnavailable{false};
std::atomic<bool> setupExitCodePassed{false};
std::atomic<DWORD> setupExitCode{0};

namespace {
// comctl32 is not a known DLL: importing it statically, or loading it by name
// where the search path cannot be restricted, would let a planted copy beside
// the package load. It is loaded from the system directory by full path.
void initCommonControls() {
  HMODULE library = loadSystemLibrary("comctl32.dll");
  if (library == nullptr) return;
  using InitFn = void(WINAPI*)();
  auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControls")));
  if (init != nullptr) init();
}
}  // namespace

bool startLauncher(HINSTANCE instance, char* commandLine) {
  initCommonControls();
  launcherInstance = instance;

  HANDLE startEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (startEvent == nullptr) return false;

  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = ownerWindowProc;
  windowClass.hInstance = launcherInstance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = "qelStubSplash";
  splashClassAtom = RegisterClassExA(&windowClass);
  if (splashClassAtom == 0) {
    CloseHandle(startEvent);
    return false;
  }

  HWND owner = CreateWindowExA(WS_EX_TOOLWINDOW, MAKEINTATOM(splashClassAtom), "qelStub", WS_POPUP, 0, 0, 0, 0, nullptr,
                               nullptr, launcherInstance, nullptr);
  if (owner == nullptr) {
    UnregisterClassA(MAKEINTATOM(splashClassAtom), launcherInstance);
    CloseHandle(startEvent);
    return false;
  }

  // Lives in this frame: the handshake below keeps it alive until the worker
  // has copied it.
  StartParameters start = {};
  start.ownerWindow = owner;
  start.instance = instance;
  start.startEvent = startEvent;
  start.commandLine = commandLine;
  start.threadHandle =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, runInstallation, &start, 0, &start.threadId));
  if (start.threadHandle == nullptr) {
    DestroyWindow(owner);
    UnregisterClassA(MAKEINTATOM(splashClassAtom), launcherInstance);
    CloseHandle(startEvent);
    return false;
  }

  do {
    Sleep(0);
  } while (WaitForSingleObject(startEvent, INFINITE) != WAIT_OBJECT_0);
  CloseHandle(startEvent);
  CloseHandle(start.threadHandle);
  return true;
}
