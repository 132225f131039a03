#pragma once
// The command channel: WM_COMMAND codes from the worker thread to the owner window.
// Posted: SHOW_SPLASH, HIDE_SPLASH, FINISH. Sent (the worker waits): the others.
enum LauncherCommand : unsigned {
  CMD_SHOW_SPLASH = 101,  // lParam: 1 in silent mode, else 0
  CMD_HIDE_SPLASH = 102,
  CMD_SET_STATE = 103,  // lParam: state 1..7
  CMD_SET_FILE = 104,   // lParam: const char* entry name, valid during the send
  CMD_STEP_VERIFY = 105,
  CMD_STEP_EXTRACT = 106,  // lParam: progress in per-ten-thousand
  CMD_FINISH = 199,        // lParam: the run's error code
};
