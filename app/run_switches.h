#pragma once
// The launcher's own switches, taken out of the command line before anything
// else reads it: the setup program never sees them. No Win32 here.
#include <string>

struct RunSwitches {
  bool logRequested = false;
  std::string logPath;  // as written, quotes removed; may be empty or relative
  bool noBox = false;
};

// Finds "/QELLOG=PATH" and "/QELNOBOX" (any letter case, each starting a
// word) and removes each with one blank next to it, in place. PATH runs to
// the next blank, or is double-quoted ("/QELLOG=\"a b\""), or the whole
// switch is quoted ("\"/QELLOG=a b\""). Every occurrence is removed; the
// first log path counts.
RunSwitches takeRunSwitches(char* commandLine);
