// The worker thread: from the start parameters to CMD_FINISH.
#include <direct.h>
#include <sys/timeb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/commands.h"
#include "app/error_codes.h"
#include "app/launcher.h"
#include "app/launcher_state.h"
#include "app/silent_switch.h"
#include "package/byte_order.h"
#include "package/directory_table.h"
#include "package/extract.h"
#include "package/file_entry.h"
#include "package/record_keys.h"
#include "package/record_store.h"
#include "trust/authenticode.h"
#include "trust/verification.h"
#include "ui/splash.h"
#include "ui/splash_export.h"

namespace {

constexpr int64_t kMinimumSplashMilliseconds = 3000;

int driveNumber(char letter) { return asciiUpper(letter) - 64; }

// Everything one run holds; released group by group in reverse order.
struct Run {
  HWND owner = nullptr;
  char* commandLine = nullptr;
  bool silent = false;
  __timeb64 start = {};
  char savedDirectory[MAX_PATH] = {};
  char tempPath[MAX_PATH] = {};
  char workspace[32] = {};
  bool driveSwitched = false;
  char* setupPath = nullptr;
  char* startupArgs = nullptr;
  int32_t dataCount = 0;
  char** dataPaths = nullptr;
  char* exportPath = nullptr;
  bool exported = false;

  void sendState(int state) { SendMessageA(owner, WM_COMMAND, CMD_SET_STATE, state); }

  int finish(int code) {
    PostMessageA(owner, WM_COMMAND, CMD_FINISH, LPARAM(code));
    return 0;
  }

  void selectStartingDriveAgain() {
    if (driveSwitched) _chdrive(driveNumber(savedDirectory[0]));
  }

  void leaveWorkspace() {
    _chdir("..");
    _rmdir(workspace);
    selectStartingDriveAgain();
  }

  void tearDownVerification() {
    if (cryptoModule != nullptr) teardownVerification();
  }

  void deleteSetupProgram() {
    _unlink(setupPath);
    std::free(setupPath);
    setupPath = nullptr;
  }

  void removeDirectories() {
    for (int32_t i = directoryTable.count - 1; i >= 0; --i) {
      _rmdir(directoryTable.paths[i]);
      std::free(directoryTable.paths[i]);
      directoryTable.paths[i] = nullptr;
    }
    directoryTable.count = 0;
  }

  // Oldest first after a run; newest first when a data file fails.
  void deleteDataFiles(bool newestFirst, int32_t written) {
    for (int32_t k = 0; k < written; ++k) {
      const int32_t i = newestFirst ? written - 1 - k : k;
      _unlink(dataPaths[i]);
      std::free(dataPaths[i]);
    }
    std::free(dataPaths);
    dataPaths = nullptr;
  }

  // Releases the groups from the setup program down, then finishes.
  int finishAfterSetupProgram(int code) {
    removeDirectories();
    deleteSetupProgram();
    tearDownVerification();
    leaveWorkspace();
    return finish(code);
  }

  int enterWorkspace();
  int createDirectories();
  int extractDataFiles();
  int exportSplashImage();
  int launchSetupProgram();
};

int Run::enterWorkspace() {
  if (_getcwd(savedDirectory, sizeof savedDirectory) == nullptr) savedDirectory[0] = '\0';
  GetTempPathA(sizeof tempPath, tempPath);
  if (driveNumber(tempPath[0]) != driveNumber(savedDirectory[0])) {
    if (_chdrive(driveNumber(tempPath[0])) != 0) return ERR_WORKSPACE;
    driveSwitched = true;
  }
  if (_chdir(tempPath) != 0) {
    selectStartingDriveAgain();
    return ERR_WORKSPACE;
  }
  // A name that exists already is never reused: wait for the tick to move on.
  for (;;) {
    std::snprintf(workspace, sizeof workspace, "_qelTemp%d", int(GetTickCount()));
    if (_mkdir(workspace) == 0) break;
    if (errno != EEXIST) {
      selectStartingDriveAgain();
      return ERR_WORKSPACE;
    }
    Sleep(0);
  }
  if (_chdir(workspace) != 0) {
    _rmdir(workspace);
    selectStartingDriveAgain();
    return ERR_WORKSPACE;
  }
  return ERR_NONE;
}

int Run::createDirectories() {
  if (recordSize(QEL_KEY_DIR_COUNT) != 4) return ERR_NONE;
  int32_t count = 0;
  if (!readRecord(QEL_KEY_DIR_COUNT, &count, 4) || count < 1 || count > kMaxDirectories) return ERR_DIRECTORIES;
  for (int32_t i = 0; i < count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, QEL_KEY_DIR_FORMAT, int(i));
    const int32_t size = recordSize(key);
    // One byte past the largest record, for a path stored without its NUL.
    char path[kMaxDirectoryRecord + 1] = {};
    bool ok = size >= 0 && size <= kMaxDirectoryRecord && readRecord(key, path, size);
    ok = ok && isSafeRelativePath(path) && _mkdir(path) == 0;
    if (ok) {
      directoryTable.paths[i] = _strdup(path);
      if (directoryTable.paths[i] == nullptr) {
        _rmdir(path);
        ok = false;
      }
    }
    if (!ok) {
      removeDirectories();
      return ERR_DIRECTORIES;
    }
    directoryTable.count = i + 1;
  }
  return ERR_NONE;
}

int Run::extractDataFiles() {
  if (!readRecord(QEL_KEY_DATA_COUNT, &dataCount, 4)) return ERR_DIRECTORIES;
  if (dataCount == 0) return ERR_NONE;
  // A locator that is present but damaged still means the package targets a client.
  encryptOutput = cryptoModule != nullptr && recordExists(QEL_KEY_CLIENT_LOCATOR);
  if (dataCount < 0) return ERR_NONE;
  dataPaths = static_cast<char**>(std::calloc(size_t(dataCount), sizeof(char*)));
  // Going on without the data files would report a broken install as done.
  if (dataPaths == nullptr) return ERR_DATA_FILE;
  for (int32_t i = 0; i < dataCount; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, QEL_KEY_DATA_FORMAT, int(i));
    dataPaths[i] = extractFileEntry(key, owner);
    if (dataPaths[i] == nullptr) {
      deleteDataFiles(true, i);
      return ERR_DATA_FILE;
    }
  }
  return ERR_NONE;
}

int Run::exportSplashImage() {
  const int32_t size = recordSize(QEL_KEY_SPLASH_EXPORT);
  if (size == 0) return ERR_NONE;
  exportPath = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
  bool ok = exportPath != nullptr && readRecord(QEL_KEY_SPLASH_EXPORT, exportPath, size);
  // The bitmap is deleted after the run: it must lie inside the workspace.
  ok = ok && isSafeRelativePath(exportPath) && exportSplash(exportPath);
  if (!ok) {
    std::free(exportPath);
    exportPath = nullptr;
    return ERR_DATA_FILE;
  }
  exported = true;
  return ERR_NONE;
}

int Run::launchSetupProgram() {
  sendState(7);
  const size_t length = std::strlen(setupPath) + std::strlen(startupArgs) + std::strlen(commandLine) + 5;
  char* setupCommandLine = static_cast<char*>(std::malloc(length));
  if (setupCommandLine == nullptr) return ERR_LAUNCH;
  std::snprintf(setupCommandLine, length, "\"%s\" %s %s", setupPath, startupArgs, commandLine);

  if (!silent && splashExists()) {
    __timeb64 now;
    _ftime64(&now);
    const int64_t elapsed = (int64_t(now.time) * 1000 + now.millitm) - (int64_t(start.time) * 1000 + start.millitm);
    if (elapsed >= 0 && elapsed < kMinimumSplashMilliseconds) Sleep(DWORD(kMinimumSplashMilliseconds - elapsed));
  }

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(setupPath, setupCommandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                                      nullptr, nullptr, &startup, &process);
  std::free(setupCommandLine);
  if (!started) return ERR_LAUNCH;
  PostMessageA(owner, WM_COMMAND, CMD_HIDE_SPLASH, 0);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  int32_t passExitCode = 0;
  DWORD exitCode = 0;
  if (readRecord(QEL_KEY_PASS_EXIT_CODE, &passExitCode, sizeof passExitCode) && passExitCode != 0 &&
      GetExitCodeProcess(process.hProcess, &exitCode)) {
    setupExitCode = exitCode;
    setupExitCodePassed = true;
  }
  CloseHandle(process.hProcess);
  return ERR_NONE;
}

}  // namespace

unsigned __stdcall runInstallation(void* startParameters) {
  Run run;
  {
    const StartParameters start = *static_cast<const StartParameters*>(startParameters);
    run.owner = start.ownerWindow;
    run.commandLine = start.commandLine;
    SetEvent(start.startEvent);
  }

  run.silent = rewriteSilentSwitch(run.commandLine);
  PostMessageA(run.owner, WM_COMMAND, CMD_SHOW_SPLASH, run.silent ? 1 : 0);
  if (!run.silent && splashExists()) {
    while (splashWindow.load() == nullptr && !splashUnavailable.load()) Sleep(0);
  }
  _ftime64(&run.start);

  if (!run.silent) {
    if (checkAuthenticode() != 0) return run.finish(ERR_AUTHENTICODE);
    run.sendState(1);
  }

  int code = run.enterWorkspace();
  if (code != ERR_NONE) return run.finish(code);
  run.sendState(2);

  code = setupVerification(run.owner);
  if (code != ERR_NONE) {
    run.leaveWorkspace();
    return run.finish(code);
  }

  run.sendState(5);
  run.setupPath = extractFileEntry(QEL_KEY_EXECUTABLE, run.owner);
  if (run.setupPath == nullptr) {
    run.tearDownVerification();
    run.leaveWorkspace();
    return run.finish(ERR_SETUP_PROGRAM);
  }

  static char noArguments[] = "";
  run.startupArgs = noArguments;
  const int32_t startupSize = recordSize(QEL_KEY_STARTUP);
  char* startupBuffer = nullptr;
  if (startupSize != 0) {
    // One byte past the payload terminates a text stored without its NUL.
    startupBuffer = static_cast<char*>(std::calloc(size_t(startupSize) + 1, 1));
    if (startupBuffer == nullptr || !readRecord(QEL_KEY_STARTUP, startupBuffer, startupSize)) {
      std::free(startupBuffer);
      return run.finishAfterSetupProgram(ERR_STARTUP_ARGS);
    }
    run.startupArgs = startupBuffer;
  }
  struct FreeOnExit {
    char* p;
    ~FreeOnExit() { std::free(p); }
  } startupOwner{startupBuffer};
  run.sendState(6);

  code = run.createDirectories();
  if (code == ERR_NONE) code = run.extractDataFiles();
  if (code != ERR_NONE) return run.finishAfterSetupProgram(code);

  code = run.exportSplashImage();
  if (code == ERR_NONE) code = run.launchSetupProgram();

  if (run.exportPath != nullptr) {
    if (run.exported) _unlink(run.exportPath);
    std::free(run.exportPath);
  }
  if (run.dataPaths != nullptr) run.deleteDataFiles(false, run.dataCount);
  return run.finishAfterSetupProgram(code);
}
