#pragma once
// What one attempt to delete a file or folder found. No Win32 here.
enum class Removal {
  removed,  // gone now
  absent,   // nothing there (moved or deleted by someone else)
  busy,     // held for the moment: worth another attempt
  refused,  // waiting will not change it: what stands there is not the object created
};
