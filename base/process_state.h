#pragma once
// Every value the launcher shares process-wide, and which thread touches it.
// The UI thread is the process's first thread and owns every window; the
// worker thread runs the installation sequence. Nothing is locked: each value
// has one writing thread, and a value that the other thread reads is either
// written before that thread exists or a single atomic word.
//
//   value              written by                        read by
//   launcherInstance   UI, before the worker exists      UI; worker (trust window)
//   splashClassAtom    UI, before the worker exists      UI; worker (trust window)
//   splashWindow       UI (splashShow, splashHide,       worker polls it; worker
//                      finishRun)                        (trust window's parent); UI
//   splashUnavailable  UI (splashShow)                   worker polls it
//   progressWindowExists UI (progress window made,       worker, after each send
//                      destroyed)                        of CMD_SET_STATE
//   setupExitCode,     worker, before CMD_FINISH 0       UI (finishRun), once;
//   setupExitCodePassed                                  worker (its log)
//   errorBoxSuppressed worker, before it posts anything  UI (finishRun)
//   directoryTable     worker (the run's directories)    worker (extractFileEntry)
//   encryptOutput      worker (the run, before the       worker (extractFileEntry)
//                      data files)
//   cryptoModule       worker (setupVerification,        worker
//                      teardownVerification)
//   hashHolder,        worker (setupVerification,        worker (signature step);
//   keyHolder          teardownVerification)             exit handlers release them
//   signedDigestBlock  worker (key set-up, then each     worker (signature step)
//                      signature step)
//   the package file   worker, on first use              worker and its readers
//   handle             (package/record_store.cpp)        (RecordStream reads, each
//                                                        at its own offset)
//
// A reader is a thread of the system's pool that inflates an entry's next
// chunks while the worker writes the current one (package/chunk_prefetch.h).
// It touches only that entry's record stream and its own buffers, and the
// worker waits for it to end before it uses the stream again.
//
// The current directory and drive belong to the whole process too: the worker
// changes them, and the UI thread writes its temporary INI files wherever is
// current at that moment.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/crypto_module.h"

extern HINSTANCE launcherInstance;
// The class "qelStubSplash"; windows of it are created by atom.
extern ATOM splashClassAtom;
// The owner window while the splash is shown, else null.
extern std::atomic<HWND> splashWindow;
// Set when splashShow could not show the image, so that the worker's wait for
// the splash ends.
extern std::atomic<bool> splashUnavailable;
// True while the progress window exists: the worker sends progress commands
// only then. Set while the UI thread handles CMD_SET_STATE 1, so the worker
// sees it once that send has returned.
extern std::atomic<bool> progressWindowExists;

// Set by the worker before CMD_FINISH 0 when the package asks for the setup
// program's own exit code (mapped, when the package maps it): the process
// then exits with it.
extern std::atomic<bool> setupExitCodePassed;
extern std::atomic<DWORD> setupExitCode;

// /QELNOBOX: no error box, nor the splash behind it; the code still becomes
// the exit code.
extern std::atomic<bool> errorBoxSuppressed;

// Directories created for the package, index 0 first.
constexpr int kDirectoryTableCapacity = 1024;
struct DirectoryTable {
  int32_t count;
  char* paths[kDirectoryTableCapacity];
};
extern DirectoryTable directoryTable;

// Write the data files through the crypto module's encrypting output.
extern bool encryptOutput;

// The loaded crypto module, or null.
extern HMODULE cryptoModule;
// The module's hash and key objects while it is loaded.
extern HashHolder hashHolder;
extern KeyHolder keyHolder;
// 20-byte entry hash, then the 16-byte signer identifier.
extern uint8_t signedDigestBlock[kSignedDigestLength];
