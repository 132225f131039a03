// The worker thread: from the start parameters to CMD_FINISH.
#include <direct.h>
#include <sys/timeb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/cleanup.h"
#include "app/cleanup_rules.h"
#include "app/launcher.h"
#include "app/silent_switch.h"
#include "app/workspace_folder.h"
#include "base/commands.h"
#include "base/error_codes.h"
#include "base/process_state.h"
#include "package/created_files.h"
#include "package/extract.h"
#include "package/file_entry.h"
#include "package/record_keys.h"
#include "package/record_store.h"
#include "package/temp_path.h"
#include "trust/authenticode.h"
#include "trust/verification.h"
#include "ui/splash.h"
#include "ui/splash_export.h"

namespace {

constexpr int64_t kMinimumSplashMilliseconds = 3000;
static_assert(kMaxDirectories <= kDirectoryTableCapacity, "every directory the package may name has a place");

// The resource groups of a run, in the order the steps acquire them. Each
// group has one owner, Run::release*(), which undoes only what the group
// holds; release() walks the groups from the last to the first, so the
// release is the reverse of the acquisition on every way out of the run.
enum class Group {
  driveSwitch,   // the temporary folder's drive selected
  workspace,     // the workspace folder, created and entered
  verification,  // the crypto module and its objects, from setupVerification
  setupProgram,  // the setup program's file
  directories,   // the package's directories, index 0 first
  dataFiles,     // the data files and their table
  splashExport,  // the splash export's path and file
  count
};

// One run of the installation sequence.
struct Run {
  HWND owner = nullptr;
  char* commandLine = nullptr;
  bool silent = false;
  __timeb64 start = {};
  char savedDirectory[MAX_PATH] = {};
  char tempPath[MAX_PATH] = {};
  char* startupArgs = nullptr;  // the record's text, or null for none
  CleanupWaits cleanupWaits;

  // What each group holds; a step records it as soon as it holds it.
  bool driveSwitched = false;  // driveSwitch
  char workspace[32] = {};     // workspace: created, then entered
  bool workspaceCreated = false;
  bool workspaceEntered = false;
  // verification: held while cryptoModule is set
  char* setupPath = nullptr;  // setupProgram
  // directories: the directory table's entries
  int32_t dataCount = 0;  // dataFiles: dataWritten of dataCount, in dataPaths
  char** dataPaths = nullptr;
  int32_t dataWritten = 0;
  char* exportPath = nullptr;  // splashExport: the path, and the file once written
  bool exported = false;

  ~Run() { std::free(startupArgs); }

  void sendState(int state) { sendCommand(owner, CMD_SET_STATE, state); }

  ErrorCode execute();
  ErrorCode enterWorkspace();
  ErrorCode extractSetupProgram();
  ErrorCode readStartupArguments();
  ErrorCode createDirectories();
  ErrorCode extractDataFiles();
  ErrorCode exportSplashImage();
  ErrorCode launchSetupProgram();

  void release();
  void releaseExport();
  void releaseDataFiles();
  void releaseDirectories();
  void releaseSetupProgram();
  void releaseVerification();
  void releaseWorkspace();
  void releaseDrive();
};

void Run::release() {
  for (int group = int(Group::count) - 1; group >= 0; --group) {
    switch (Group(group)) {
      case Group::splashExport:
        releaseExport();
        break;
      case Group::dataFiles:
        releaseDataFiles();
        break;
      case Group::directories:
        releaseDirectories();
        break;
      case Group::setupProgram:
        releaseSetupProgram();
        break;
      case Group::verification:
        releaseVerification();
        break;
      case Group::workspace:
        releaseWorkspace();
        break;
      case Group::driveSwitch:
        releaseDrive();
        break;
      case Group::count:
        break;
    }
  }
}

// A failed export leaves no file of ours to delete.
void Run::releaseExport() {
  if (exported) deleteRunFile(exportPath, cleanupWaits);
  std::free(exportPath);
  exportPath = nullptr;
  exported = false;
}

// A complete set is deleted in index order; one broken off by a failing file
// is unwound, newest first.
void Run::releaseDataFiles() {
  const bool complete = dataWritten == dataCount;
  for (int32_t k = 0; k < dataWritten; ++k) {
    const int32_t i = complete ? k : dataWritten - 1 - k;
    deleteRunFile(dataPaths[i], cleanupWaits);
    std::free(dataPaths[i]);
  }
  std::free(dataPaths);
  dataPaths = nullptr;
  dataWritten = 0;
}

void Run::releaseDirectories() {
  for (int32_t i = directoryTable.count - 1; i >= 0; --i) {
    removeRunDirectory(directoryTable.paths[i], cleanupWaits);
    std::free(directoryTable.paths[i]);
    directoryTable.paths[i] = nullptr;
  }
  directoryTable.count = 0;
}

void Run::releaseSetupProgram() {
  if (setupPath == nullptr) return;
  deleteRunFile(setupPath, cleanupWaits);
  std::free(setupPath);
  setupPath = nullptr;
}

void Run::releaseVerification() {
  if (cryptoModule != nullptr) teardownVerification();
}

// Back into the temporary folder, then the workspace goes.
void Run::releaseWorkspace() {
  if (workspaceEntered) _chdir("..");
  if (workspaceCreated) removeRunDirectory(workspace, cleanupWaits);
  workspaceEntered = workspaceCreated = false;
}

void Run::releaseDrive() {
  if (driveSwitched) _chdrive(driveNumberOf(savedDirectory));
  driveSwitched = false;
}

ErrorCode Run::enterWorkspace() {
  if (_getcwd(savedDirectory, sizeof savedDirectory) == nullptr) savedDirectory[0] = '\0';
  if (!tempPathForRun(tempPath, sizeof tempPath)) return ERR_WORKSPACE;
  // A UNC temporary folder has no drive to select: it is entered directly.
  const int tempDrive = driveNumberOf(tempPath);
  const int startDrive = driveNumberOf(savedDirectory);
  if (tempDrive != 0 && tempDrive != startDrive) {
    if (_chdrive(tempDrive) != 0) return ERR_WORKSPACE;
    // Only a known starting drive can be selected again.
    driveSwitched = startDrive != 0;
  }
  if (_chdir(tempPath) != 0) return ERR_WORKSPACE;
  // A name that exists already is never reused: wait for the tick to move on.
  const bool elevated = runsElevated();
  for (;;) {
    std::snprintf(workspace, sizeof workspace, "_qelTemp%d", int(GetTickCount()));
    if (createWorkspaceFolder(workspace, elevated)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return ERR_WORKSPACE;
    Sleep(0);
  }
  // Made by this run, so removed by it; unless a link has taken its place.
  workspaceCreated = rememberCreatedDirectory(workspace);
  if (!workspaceCreated) return ERR_WORKSPACE;
  if (_chdir(workspace) != 0) return ERR_WORKSPACE;
  workspaceEntered = true;
  return ERR_NONE;
}

ErrorCode Run::extractSetupProgram() {
  sendState(5);
  setupPath = extractFileEntry(QEL_KEY_EXECUTABLE, owner);
  return setupPath != nullptr ? ERR_NONE : ERR_SETUP_PROGRAM;
}

ErrorCode Run::readStartupArguments() {
  const int32_t size = recordSize(QEL_KEY_STARTUP);
  if (size != 0) {
    // One byte past the payload terminates a text stored without its NUL.
    startupArgs = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
    if (startupArgs == nullptr || !readRecord(QEL_KEY_STARTUP, startupArgs, size)) return ERR_STARTUP_ARGS;
  }
  sendState(6);
  return ERR_NONE;
}

ErrorCode Run::createDirectories() {
  if (recordSize(QEL_KEY_DIR_COUNT) != 4) return ERR_NONE;
  int32_t count = 0;
  if (!readRecord(QEL_KEY_DIR_COUNT, &count, 4) || count < 1 || count > kMaxDirectories) return ERR_DIRECTORIES;
  for (int32_t i = 0; i < count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, QEL_KEY_DIR_FORMAT, int(i));
    const int32_t size = recordSize(key);
    // One byte past the largest record, for a path stored without its NUL.
    char path[kMaxDirectoryRecord + 1] = {};
    const bool ok = size >= 0 && size <= kMaxDirectoryRecord && readRecord(key, path, size) &&
                    isSafeRelativePath(path) && _mkdir(path) == 0 && rememberCreatedDirectory(path);
    if (!ok) return ERR_DIRECTORIES;
    directoryTable.paths[i] = _strdup(path);
    if (directoryTable.paths[i] == nullptr) {
      // Not in the table yet, so released here.
      removeCreated(path, true);
      return ERR_DIRECTORIES;
    }
    directoryTable.count = i + 1;
  }
  return ERR_NONE;
}

ErrorCode Run::extractDataFiles() {
  if (!readRecord(QEL_KEY_DATA_COUNT, &dataCount, 4)) return ERR_DIRECTORIES;
  // A negative count is a damaged package, not an empty one.
  if (dataCount < 0) {
    dataCount = 0;
    return ERR_DIRECTORIES;
  }
  if (dataCount == 0) return ERR_NONE;
  // A locator that is present but damaged still means the package targets a client.
  encryptOutput = cryptoModule != nullptr && recordExists(QEL_KEY_CLIENT_LOCATOR);
  dataPaths = static_cast<char**>(std::calloc(size_t(dataCount), sizeof(char*)));
  // Going on without the data files would report a broken install as done.
  if (dataPaths == nullptr) {
    dataCount = 0;
    return ERR_DATA_FILE;
  }
  for (int32_t i = 0; i < dataCount; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, QEL_KEY_DATA_FORMAT, int(i));
    dataPaths[i] = extractFileEntry(key, owner);
    if (dataPaths[i] == nullptr) return ERR_DATA_FILE;
    dataWritten = i + 1;
  }
  return ERR_NONE;
}

ErrorCode Run::exportSplashImage() {
  const int32_t size = recordSize(QEL_KEY_SPLASH_EXPORT);
  if (size == 0) return ERR_NONE;
  exportPath = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
  bool ok = exportPath != nullptr && readRecord(QEL_KEY_SPLASH_EXPORT, exportPath, size);
  // The bitmap is deleted after the run: it must lie inside the workspace.
  ok = ok && isSafeRelativePath(exportPath) && exportSplash(exportPath);
  if (!ok) return ERR_DATA_FILE;
  exported = true;
  return ERR_NONE;
}

ErrorCode Run::launchSetupProgram() {
  sendState(7);
  const char* arguments = startupArgs != nullptr ? startupArgs : "";
  const size_t length = std::strlen(setupPath) + std::strlen(arguments) + std::strlen(commandLine) + 5;
  char* setupCommandLine = static_cast<char*>(std::malloc(length));
  if (setupCommandLine == nullptr) return ERR_LAUNCH;
  std::snprintf(setupCommandLine, length, "\"%s\" %s %s", setupPath, arguments, commandLine);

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
  // Held unchanged until the system has opened it to run.
  releaseHeldFile(setupPath);
  if (!started) return ERR_LAUNCH;
  postCommand(owner, CMD_HIDE_SPLASH);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  cleanupWaits.lingering.collect(process.hProcess, process.dwProcessId);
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

// The steps in order, up to the first that fails. Nothing is released here.
ErrorCode Run::execute() {
  silent = rewriteSilentSwitch(commandLine);
  postCommand(owner, CMD_SHOW_SPLASH, silent ? 1 : 0);
  if (!silent && splashExists()) {
    while (splashWindow.load() == nullptr && !splashUnavailable.load()) Sleep(0);
  }
  _ftime64(&start);

  if (!silent) {
    if (checkAuthenticode() != ERR_NONE) return ERR_AUTHENTICODE;
    sendState(1);
  }

  ErrorCode code = enterWorkspace();
  if (code != ERR_NONE) return code;
  sendState(2);

  // On failure it has released its own state already.
  code = ErrorCode(setupVerification(owner));
  if (code != ERR_NONE) return code;

  using Step = ErrorCode (Run::*)();
  static constexpr Step kSteps[] = {&Run::extractSetupProgram, &Run::readStartupArguments, &Run::createDirectories,
                                    &Run::extractDataFiles,    &Run::exportSplashImage,    &Run::launchSetupProgram};
  for (Step step : kSteps) {
    code = (this->*step)();
    if (code != ERR_NONE) return code;
  }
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
  const ErrorCode code = run.execute();
  run.release();
  postCommand(run.owner, CMD_FINISH, LPARAM(code));
  return 0;
}
