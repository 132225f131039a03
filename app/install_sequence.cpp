// The worker thread: from the start parameters to CMD_FINISH.
#include <direct.h>
#include <sys/timeb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/cleanup.h"
#include "app/cleanup_rules.h"
#include "app/launcher.h"
#include "app/run_log.h"
#include "app/run_switches.h"
#include "app/silent_switch.h"
#include "app/workspace_folder.h"
#include "base/commands.h"
#include "base/error_codes.h"
#include "base/process_state.h"
#include "package/created_files.h"
#include "package/exit_code_map.h"
#include "package/extract.h"
#include "package/file_entry.h"
#include "package/record_keys.h"
#include "package/record_store.h"
#include "package/temp_path.h"
#include "trust/authenticode.h"
#include "trust/verification.h"
#include "ui/error_box.h"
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
  package,       // the launcher's own file, pinned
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
  RunLog log;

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

  void sendState(int state) {
    log.line("state %d", state);
    sendCommand(owner, CMD_SET_STATE, state);
  }
  void logStart(const RunSwitches& switches);
  void logEntry(const char* what, const EntryReport& report, bool written);
  void logRemoval(const char* what, const char* path, Removal result);
  void logFinish(ErrorCode code);
  DWORD mapSetupExitCode(DWORD code);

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
      case Group::package:
        releasePackageFile();
        break;
      case Group::count:
        break;
    }
  }
}

// A failed export leaves no file of ours to delete.
void Run::releaseExport() {
  if (exported) logRemoval("file", exportPath, deleteCreated(exportPath, false));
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
    logRemoval("file", dataPaths[i], deleteCreated(dataPaths[i], false));
    std::free(dataPaths[i]);
  }
  std::free(dataPaths);
  dataPaths = nullptr;
  dataWritten = 0;
}

void Run::releaseDirectories() {
  for (int32_t i = directoryTable.count - 1; i >= 0; --i) {
    logRemoval("folder", directoryTable.paths[i], deleteCreated(directoryTable.paths[i], true));
    std::free(directoryTable.paths[i]);
    directoryTable.paths[i] = nullptr;
  }
  directoryTable.count = 0;
}

void Run::releaseSetupProgram() {
  if (setupPath == nullptr) return;
  logRemoval("file", setupPath, deleteCreated(setupPath, false));
  std::free(setupPath);
  setupPath = nullptr;
}

void Run::releaseVerification() {
  if (cryptoModule == nullptr) return;
  teardownVerification();
  log.line("crypto module unloaded and its file deleted");
}

// Back into the temporary folder, then the workspace goes.
void Run::releaseWorkspace() {
  if (workspaceEntered) _chdir("..");
  if (workspaceCreated) logRemoval("workspace", workspace, deleteCreated(workspace, true));
  workspaceEntered = workspaceCreated = false;
}

void Run::releaseDrive() {
  if (driveSwitched) _chdrive(driveNumberOf(savedDirectory));
  driveSwitched = false;
}

ErrorCode Run::enterWorkspace() {
  if (_getcwd(savedDirectory, sizeof savedDirectory) == nullptr) savedDirectory[0] = '\0';
  if (!tempPathForRun(tempPath, sizeof tempPath)) {
    log.lineWithError(GetLastError(),
                      "no usable temporary folder (TEMP unset, too long, or not expressible in the ANSI code page)");
    return ERR_WORKSPACE;
  }
  log.line("temporary folder: %s", tempPath);
  // A UNC temporary folder has no drive to select: it is entered directly.
  const int tempDrive = driveNumberOf(tempPath);
  const int startDrive = driveNumberOf(savedDirectory);
  if (tempDrive != 0 && tempDrive != startDrive) {
    if (_chdrive(tempDrive) != 0) {
      log.lineWithError(GetLastError(), "selecting the temporary folder's drive failed");
      return ERR_WORKSPACE;
    }
    // Only a known starting drive can be selected again.
    driveSwitched = startDrive != 0;
  }
  if (_chdir(tempPath) != 0) {
    log.lineWithError(GetLastError(), "entering the temporary folder failed");
    return ERR_WORKSPACE;
  }
  // A name that exists already is never reused: wait for the tick to move on.
  const bool elevated = runsElevated();
  for (;;) {
    std::snprintf(workspace, sizeof workspace, "_qelTemp%d", int(GetTickCount()));
    if (createWorkspaceFolder(workspace, elevated)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      log.lineWithError(GetLastError(), "creating the workspace %s failed", workspace);
      return ERR_WORKSPACE;
    }
    Sleep(0);
  }
  // Made by this run, so removed by it; unless a link has taken its place.
  workspaceCreated = holdWorkspace(workspace);
  if (!workspaceCreated) {
    log.lineWithError(GetLastError(), "the workspace %s is not the folder just created", workspace);
    return ERR_WORKSPACE;
  }
  if (_chdir(workspace) != 0) {
    log.lineWithError(GetLastError(), "entering the workspace failed");
    return ERR_WORKSPACE;
  }
  workspaceEntered = true;
  if (!workspaceIsCurrent()) {
    log.line("the folder entered by the workspace's name is not the workspace made: another took its place");
    return ERR_WORKSPACE;
  }
  log.line("workspace: %s%s", tempPath, workspace);
  return ERR_NONE;
}

ErrorCode Run::extractSetupProgram() {
  sendState(5);
  EntryReport report;
  setupPath = extractFileEntry(QEL_KEY_EXECUTABLE, owner, &report);
  logEntry("setup program", report, setupPath != nullptr);
  return setupPath != nullptr ? ERR_NONE : ERR_SETUP_PROGRAM;
}

ErrorCode Run::readStartupArguments() {
  const int32_t size = recordSize(QEL_KEY_STARTUP);
  if (size != 0) {
    // One byte past the payload terminates a text stored without its NUL.
    startupArgs = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
    if (startupArgs == nullptr || !readRecord(QEL_KEY_STARTUP, startupArgs, size)) {
      log.line("reading the setup program's arguments (\"" QEL_KEY_STARTUP "\") failed");
      return ERR_STARTUP_ARGS;
    }
  }
  sendState(6);
  return ERR_NONE;
}

ErrorCode Run::createDirectories() {
  if (recordSize(QEL_KEY_DIR_COUNT) != 4) return ERR_NONE;
  int32_t count = 0;
  if (!readRecord(QEL_KEY_DIR_COUNT, &count, 4) || count < 1 || count > kMaxDirectories) {
    log.line("the folder count (\"" QEL_KEY_DIR_COUNT "\") is unreadable or outside 1 to %d", kMaxDirectories);
    return ERR_DIRECTORIES;
  }
  for (int32_t i = 0; i < count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, QEL_KEY_DIR_FORMAT, int(i));
    const int32_t size = recordSize(key);
    // One byte past the largest record, for a path stored without its NUL.
    char path[kMaxDirectoryRecord + 1] = {};
    SetLastError(0);
    const bool read = size >= 0 && size <= kMaxDirectoryRecord && readRecord(key, path, size);
    const bool ok = read && isSafeRelativePath(path) && createRunDirectory(path);
    if (!ok) {
      if (!read) {
        log.line("reading the folder record %s failed", key);
      } else {
        log.lineWithError(GetLastError(), "creating the folder %s failed", path);
      }
      return ERR_DIRECTORIES;
    }
    log.line("folder created: %s", path);
    directoryTable.paths[i] = _strdup(path);
    if (directoryTable.paths[i] == nullptr) {
      // Not in the table yet, so released here.
      deleteCreated(path, true);
      return ERR_DIRECTORIES;
    }
    directoryTable.count = i + 1;
  }
  return ERR_NONE;
}

ErrorCode Run::extractDataFiles() {
  if (!readRecord(QEL_KEY_DATA_COUNT, &dataCount, 4)) {
    log.line("reading the data count (\"" QEL_KEY_DATA_COUNT "\") failed");
    return ERR_DIRECTORIES;
  }
  // A negative count is a damaged package, not an empty one.
  if (dataCount < 0) {
    log.line("the data count is negative: %d", int(dataCount));
    dataCount = 0;
    return ERR_DIRECTORIES;
  }
  log.line("data files: %d", int(dataCount));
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
    EntryReport report;
    dataPaths[i] = extractFileEntry(key, owner, &report);
    logEntry(key, report, dataPaths[i] != nullptr);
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
  if (!ok) {
    log.lineWithError(GetLastError(), "saving the splash image as %s failed", exportPath != nullptr ? exportPath : "");
    return ERR_DATA_FILE;
  }
  exported = true;
  log.line("splash image saved as %s", exportPath);
  return ERR_NONE;
}

ErrorCode Run::launchSetupProgram() {
  sendState(7);
  const char* arguments = startupArgs != nullptr ? startupArgs : "";
  const size_t length = std::strlen(setupPath) + std::strlen(arguments) + std::strlen(commandLine) + 5;
  char* setupCommandLine = static_cast<char*>(std::malloc(length));
  if (setupCommandLine == nullptr) return ERR_LAUNCH;
  std::snprintf(setupCommandLine, length, "\"%s\" %s %s", setupPath, arguments, commandLine);
  log.line("setup command line: %s", setupCommandLine);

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
  const DWORD startError = GetLastError();
  std::free(setupCommandLine);
  // Held unchanged until the system has opened it to run.
  releaseHeldFile(setupPath);
  if (!started) {
    log.lineWithError(startError, "starting the setup program failed");
    return ERR_LAUNCH;
  }
  log.line("setup program started, process id %lu", static_cast<unsigned long>(process.dwProcessId));
  postCommand(owner, CMD_HIDE_SPLASH);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  cleanupWaits.lingering.collect(process.hProcess, process.dwProcessId);
  int32_t passExitCode = 0;
  DWORD exitCode = 0;
  const bool gotCode = GetExitCodeProcess(process.hProcess, &exitCode) != FALSE;
  if (gotCode) {
    log.line("setup program ended with exit code %lu", static_cast<unsigned long>(exitCode));
  } else {
    log.lineWithError(GetLastError(), "the setup program's exit code cannot be read");
  }
  if (readRecord(QEL_KEY_PASS_EXIT_CODE, &passExitCode, sizeof passExitCode) && passExitCode != 0 && gotCode) {
    setupExitCode = mapSetupExitCode(exitCode);
    setupExitCodePassed = true;
  }
  CloseHandle(process.hProcess);
  return ERR_NONE;
}

// The package's map, when it has one; a damaged map maps nothing.
DWORD Run::mapSetupExitCode(DWORD code) {
  const int32_t size = recordSize(QEL_KEY_EXIT_CODE_MAP);
  if (size == 0) return code;
  static uint8_t map[kMaxExitCodeMapPairs * kExitCodeMapPairSize];
  if (size < 0 || size_t(size) > sizeof map || !readRecord(QEL_KEY_EXIT_CODE_MAP, map, size) ||
      !exitCodeMapIsValid(map, size_t(size))) {
    log.line("the exit-code map (\"" QEL_KEY_EXIT_CODE_MAP "\") is damaged: the code passes unchanged");
    return code;
  }
  const DWORD mapped = mapExitCode(map, size_t(size), code);
  if (mapped != code)
    log.line("exit code %lu mapped to %lu", static_cast<unsigned long>(code), static_cast<unsigned long>(mapped));
  return mapped;
}

void Run::logStart(const RunSwitches& switches) {
  if (!log.active()) return;
  log.line("qelstub " QELSTUB_VERSION " (%s) run started", sizeof(void*) == 4 ? "x86" : "x64");
  wchar_t package[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, package, MAX_PATH);
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  std::string size = "unknown";
  if (n > 0 && n < MAX_PATH && GetFileAttributesExW(package, GetFileExInfoStandard, &attributes))
    size = std::to_string(uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow);
  char ansi[MAX_PATH * 2] = {};
  WideCharToMultiByte(CP_ACP, 0, package, -1, ansi, sizeof ansi - 1, nullptr, nullptr);
  log.line("package: %s (%s bytes)", ansi, size.c_str());
  log.line("mode: %s%s", silent ? "silent" : "with splash and progress window",
           switches.noBox ? ", error boxes suppressed (/QELNOBOX)" : "");
  log.line("command line passed on: %s", commandLine);
}

void Run::logEntry(const char* what, const EntryReport& report, bool written) {
  if (!log.active()) return;
  const char* verification = report.verified ? "signature verified" : "not verified";
  if (written) {
    log.line("%s: %s, %ld bytes, %s, written%s", what, report.name, long(report.dataSize), verification,
             report.encrypted ? " through the crypto module's encrypting output" : "");
    return;
  }
  const char* name = report.name[0] != '\0' ? report.name : "(name unread)";
  log.lineWithError(report.error, "%s: %s, %ld bytes, %s, failed while %s", what, name, long(report.dataSize),
                    verification, report.failedStep != nullptr ? report.failedStep : "unpacking");
}

void Run::logRemoval(const char* what, const char* path, Removal result) {
  switch (result) {
    case Removal::removed:
      log.line("deleted %s %s", what, path);
      break;
    case Removal::absent:
      log.line("%s %s was already gone", what, path);
      break;
    case Removal::busy:
      log.line("left %s %s: still in use, or not empty, after the retries", what, path);
      break;
    case Removal::refused:
      log.line("left %s %s: what stands there is not what the run created (replaced, or a link)", what, path);
      break;
  }
}

void Run::logFinish(ErrorCode code) {
  if (!log.active()) return;
  if (code != ERR_NONE && code != ERR_AUTHENTICODE) {
    char* text = lookupErrorText(code);
    if (text == nullptr) {
      log.line("no error box: the package has no text for code %d", int(code));
    } else {
      log.line("error box%s: %s [qelStub:%07d]", errorBoxSuppressed.load() ? " suppressed (/QELNOBOX)" : "", text,
               int(code));
      std::free(text);
    }
  }
  const DWORD exitCode = processExitCode(code);
  if (code == ERR_NONE && setupExitCodePassed.load()) {
    log.line("exit code %lu: the setup program's own code%s", static_cast<unsigned long>(exitCode),
             recordSize(QEL_KEY_EXIT_CODE_MAP) != 0 ? ", as the package's map gives it" : "");
  } else {
    log.line("exit code %lu: %s", static_cast<unsigned long>(exitCode), errorCodeMeaning(code));
  }
}

// The steps in order, up to the first that fails. Nothing is released here.
ErrorCode Run::execute() {
  // Before the silent scan, so that a log path holding "-silent" selects nothing.
  const RunSwitches switches = takeRunSwitches(commandLine);
  errorBoxSuppressed = switches.noBox;
  if (switches.logRequested) log.open(switches.logPath.c_str());
  silent = rewriteSilentSwitch(commandLine);
  logStart(switches);
  // Before anything reads a record or judges the file: from here on every
  // record comes from this file or from the image, never from the name.
  if (pinPackageFile()) {
    log.line("package file held for the run");
  } else {
    log.lineWithError(GetLastError(),
                      "the package file cannot be held as the running image's own: records are read through the image");
  }
  postCommand(owner, CMD_SHOW_SPLASH, silent ? 1 : 0);
  if (!silent && splashExists()) {
    while (splashWindow.load() == nullptr && !splashUnavailable.load()) Sleep(0);
  }
  _ftime64(&start);

  if (!silent) {
    if (checkAuthenticode(!switches.noBox) != ERR_NONE) return ERR_AUTHENTICODE;
    if (authenticodeRequested()) log.line("Authenticode check passed");
    sendState(1);
  }

  ErrorCode code = enterWorkspace();
  if (code != ERR_NONE) return code;
  sendState(2);

  // On failure it has released its own state already.
  code = setupVerification(owner);
  if (code != ERR_NONE) {
    log.line("setting up verification failed: %s", errorCodeMeaning(code));
    return code;
  }
  if (cryptoModule != nullptr) log.line("crypto module loaded; every entry is verified before it is written");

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
  // Every deletion of the run, on any way out, waits as the run's cleanup does.
  useRemovalRetries(&run.cleanupWaits);
  const ErrorCode code = run.execute();
  run.release();
  useRemovalRetries(nullptr);
  run.logFinish(code);
  postCommand(run.owner, CMD_FINISH, LPARAM(code));
  return 0;
}
