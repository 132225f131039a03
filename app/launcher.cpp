#include "app/launcher.h"

#include <process.h>

#include "base/process_state.h"
#include "base/system_library.h"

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

namespace {

// What start-up has created so far. fail() is the one place that gives it
// back, newest first, when a later step fails; the result is start-up's.
struct StartUp {
  HANDLE startEvent = nullptr;
  ATOM windowClass = 0;
  HWND owner = nullptr;

  bool fail() {
    if (owner != nullptr) DestroyWindow(owner);
    if (windowClass != 0) UnregisterClassA(MAKEINTATOM(windowClass), launcherInstance);
    if (startEvent != nullptr) CloseHandle(startEvent);
    return false;
  }
};

}  // namespace

bool startLauncher(HINSTANCE instance, char* commandLine) {
  initCommonControls();
  launcherInstance = instance;
  StartUp created;

  created.startEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (created.startEvent == nullptr) return created.fail();

  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = ownerWindowProc;
  windowClass.hInstance = launcherInstance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = "qelStubSplash";
  splashClassAtom = created.windowClass = RegisterClassExA(&windowClass);
  if (created.windowClass == 0) return created.fail();

  created.owner = CreateWindowExA(WS_EX_TOOLWINDOW, MAKEINTATOM(splashClassAtom), "qelStub", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, launcherInstance, nullptr);
  if (created.owner == nullptr) return created.fail();

  // Lives in this frame: the handshake below keeps it alive until the worker
  // has copied it.
  StartParameters start = {};
  start.ownerWindow = created.owner;
  start.instance = instance;
  start.startEvent = created.startEvent;
  start.commandLine = commandLine;
  start.threadHandle =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, runInstallation, &start, 0, &start.threadId));
  if (start.threadHandle == nullptr) return created.fail();

  do {
    Sleep(0);
  } while (WaitForSingleObject(created.startEvent, INFINITE) != WAIT_OBJECT_0);
  // The owner window and the class stay for the run; the event has served.
  CloseHandle(created.startEvent);
  CloseHandle(start.threadHandle);
  return true;
}
