/*
 * Checks whether the process token is elevated, and creates the workspace folder, attaching the
 * SDDL descriptor only in an elevated run.
 */
#include "app/workspace_folder.h"

#include <sddl.h>

bool runsElevated() {
  HANDLE token = nullptr;
  // Any failure to open or query the token counts as not elevated.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

bool createWorkspaceFolder(const char* name, bool elevated) {
  if (!elevated) return CreateDirectoryA(name, nullptr) != 0;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Without its descriptor an elevated workspace would be open to the user's
  // other processes: no folder then.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kElevatedWorkspaceSddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  const BOOL made = CreateDirectoryA(name, &attributes);
  // The error is saved before LocalFree and restored afterwards, so the caller reads
  // CreateDirectoryA's code, such as ERROR_ALREADY_EXISTS, and not one left by the freeing.
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return made != 0;
}
