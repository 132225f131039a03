#pragma once
#include <windows.h>

// True when the launcher runs with an elevated token.
bool runsElevated();

// Creates the workspace folder. In an elevated run it gets a protected ACL
// that lets only SYSTEM and the administrators in, inherited by everything
// created inside: a process of the user without elevation can then neither
// plant nor change what the elevated setup program runs or reads. False with
// GetLastError's code when the folder cannot be made (ERROR_ALREADY_EXISTS
// for a name in use).
bool createWorkspaceFolder(const char* name, bool elevated);

// The descriptor of an elevated run's workspace, in SDDL.
constexpr char kElevatedWorkspaceSddl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
