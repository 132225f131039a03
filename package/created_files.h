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

// Creates path new for writing in binary mode, with no other opener allowed
// while it is open (readers only, for a program), and remembers it. Null when
// anything stands at that name or the file cannot be made.
FILE* createNewFile(const char* path, bool program = false);

// True when nothing at all stands at path, not even a dangling link: the
// check before a file that someone else (the crypto module) creates there.
bool nameIsFree(const char* path);

// Remembers a folder just made, or a file just written by someone else for
// the run (the crypto module's encrypted output). False when what stands at
// path is not a plain folder or file.
bool rememberCreatedDirectory(const char* path);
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

// One attempt to delete what the run created at path: through a handle on
// the object itself (a link there is never followed) and only when it is the
// object created. Anything else standing there is refused.
Removal removeCreated(const char* path, bool directory);
