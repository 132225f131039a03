#pragma once
// A message-only window on the test's own thread that records the command
// channel, for tests that run the worker's side of it directly: every send
// is handled at once, so the record is complete when the call returns.
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/commands.h"

struct RecordedCommand {
  unsigned code;
  std::string name;  // CMD_SET_FILE: the name it carried
  LPARAM value;      // every other command
  bool operator==(const RecordedCommand& o) const { return code == o.code && name == o.name && value == o.value; }
};
using RecordedCommands = std::vector<RecordedCommand>;

inline std::ostream& operator<<(std::ostream& out, const RecordedCommand& c) {
  return out << "{" << c.code << " \"" << c.name << "\" " << c.value << "}";
}

inline RecordedCommand setFileCommand(const char* name) { return {CMD_SET_FILE, name, 0}; }
inline RecordedCommand stepExtractCommand(LPARAM perTenThousand) { return {CMD_STEP_EXTRACT, "", perTenThousand}; }
inline RecordedCommand stepVerifyCommand() { return {CMD_STEP_VERIFY, "", 0}; }
inline RecordedCommand setStateCommand(int state) { return {CMD_SET_STATE, "", state}; }

inline RecordedCommands& recordedCommands() {
  static RecordedCommands record;
  return record;
}

inline LRESULT CALLBACK recordCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COMMAND) return DefWindowProcA(window, message, wParam, lParam);
  const unsigned code = LOWORD(wParam);
  if (code == CMD_SET_FILE)
    recordedCommands().push_back({code, reinterpret_cast<const char*>(lParam), 0});
  else
    recordedCommands().push_back({code, "", lParam});
  return 0;
}

// The recording window (made once per process); each call empties the record.
// It stands for a progress window, so the worker's side sends every command.
inline HWND commandRecorder() {
  progressWindowExists = true;
  static HWND window = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = recordCommand;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "qelTestCommandRecorder";
    RegisterClassA(&c);
    return CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
  }();
  recordedCommands().clear();
  return window;
}
