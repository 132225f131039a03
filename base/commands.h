#pragma once
// The command channel: WM_COMMAND codes from the worker thread to the owner
// window, and the two ways of sending them.
#include <windows.h>

#include "base/process_state.h"

enum LauncherCommand : unsigned {
  CMD_SHOW_SPLASH = 101,   // posted; lParam: 1 in silent mode, else 0
  CMD_HIDE_SPLASH = 102,   // posted
  CMD_SET_STATE = 103,     // sent; lParam: state 1..7
  CMD_SET_FILE = 104,      // sent; lParam: const char* entry name, valid during the send
  CMD_STEP_VERIFY = 105,   // sent
  CMD_STEP_EXTRACT = 106,  // sent; lParam: progress in per-ten-thousand
  CMD_FINISH = 199,        // posted; lParam: the run's error code
};

// The worker waits until the UI thread has handled the command, so a
// parameter may point into the worker's own memory.
inline void sendCommand(HWND owner, LauncherCommand command, LPARAM parameter = 0) {
  SendMessageA(owner, WM_COMMAND, WPARAM(command), parameter);
}

// CMD_SET_FILE, CMD_STEP_VERIFY and CMD_STEP_EXTRACT change nothing while no
// progress window exists (a silent run, a package without all its texts), so
// they are not sent then: each send is a round trip to the UI thread, a large
// share of a silent run's time under Wine. With a window every one is sent.
inline void sendProgress(HWND owner, LauncherCommand command, LPARAM parameter = 0) {
  if (progressWindowExists.load(std::memory_order_acquire)) sendCommand(owner, command, parameter);
}

// Queued: the worker goes on at once.
inline void postCommand(HWND owner, LauncherCommand command, LPARAM parameter = 0) {
  PostMessageA(owner, WM_COMMAND, WPARAM(command), parameter);
}
