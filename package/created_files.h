#pragma once
// What the run creates in its workspace, tracked from the moment of creation.
// Files are created new: never over anything that exists at their name, never
// through a link. Every file and folder is remembered with its identity, so
// that the cleanup deletes exactly those objects and never one that a link
// planted in their place leads to. A program file can be held, so that nobody
// writes, replaces or deletes it until it has been started or loaded.
// Worker thread only.
#include <cstdint>
#include <cstdio>

#include "package/removal.h"

// Remembers the workspace folder just made at `name` (relative to the current
// folder) and holds it for the run, with every folder the run then makes in
// it: from then on a path of the run (relative to the workspace, which the
// run makes current) is created, checked and deleted through the held folder
// it lies in, never by resolving its folders' names again, so a rename or a
// junction cannot lead it elsewhere. The held folders share everything: the
// setup program can still rename or delete what it likes. Its removal
// (removeCreated with `name`) lets them all go. False when what stands at
// name is not a plain folder.
bool holdWorkspace(const char* name);

// True when the current folder is the held workspace: entered by its name,
// it must be the folder held, or the setup program would start elsewhere.
bool workspaceIsCurrent();

// Creates the folder at path new (nothing may stand there), in its held
// folder, remembers it and holds it. False with GetLastError's code otherwise.
bool createRunDirectory(const char* path);

// Creates path new for writing in binary mode, with no other opener allowed
// while it is open (readers only, for a program), and remembers it. Null when
// anything stands at that name or the file cannot be made.
FILE* createNewFile(const char* path, bool program = false);

// True when nothing at all stands at path, not even a dangling link: the
// check before a file that someone else (the crypto module) creates there.
bool nameIsFree(const char* path);

// Remembers a file just written by someone else for the run (the crypto
// module's encrypted output). False when what stands at path is not a plain
// file.
bool rememberCreatedFile(const char* path);

// Where the bytes a held file must hold come from: the next `length` bytes
// into buffer, in order (the shape of an entry's chunk source).
using ExpectedBytes = bool (*)(void* context, uint8_t* buffer, int32_t length);

// After the file's writer has closed it: opens it again, denying others write
// and delete access, and checks that it is the file created and holds exactly
// the size bytes that `expected` yields. False otherwise, and nothing is held.
bool holdCreatedFile(const char* path, ExpectedBytes expected, void* context, int32_t size);
// Closes a program that createNewFile made for a program and holds it, as
// above, only when it is size bytes long. An executable image is held with no moment between its close and
// the hold in which another process could write, replace or delete it;
// anything else is held by holdCreatedFile after the close. The file is
// closed in every case; false when it is not held.
bool closeAndHoldProgram(const char* path, FILE* file, ExpectedBytes expected, void* context, int32_t size);
// Ends the hold; nothing when there is none.
void releaseHeldFile(const char* path);

// How the run waits for a busy object between attempts to delete it: one
// budget for all its deletions, and the pause (the run's also waits, once,
// for the setup program's lingering processes). Without one installed, a
// deletion is tried once.
class RemovalRetries {
 public:
  virtual ~RemovalRetries() = default;
  virtual void pause(uint32_t milliseconds);
  RetryBudget budget;
};
// The run's, for every deletion of the run from now on; null to stop.
void useRemovalRetries(RemovalRetries* retries);

// Deletes what the run created at path, as removeCreated does, trying again
// while it is busy within the run's budget: the one way a file or folder of
// the run goes. What the last attempt found.
Removal deleteCreated(const char* path, bool directory);

// One attempt to delete what the run created at path: through a handle on
// the object itself (a link there is never followed) and only when it is the
// object created. Anything else standing there is refused.
Removal removeCreated(const char* path, bool directory);
