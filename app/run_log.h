#pragma once
// The run's log, written only when the command line asks for one
// (/QELLOG=PATH): one timestamped UTF-8 line per event, each written through
// at once, so a killed run leaves every line up to its death. A log that
// cannot be opened or written changes nothing else. Never a key, never a
// file's contents. Worker thread only.
#include <windows.h>

#include <cstdarg>

class RunLog {
 public:
  RunLog() = default;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog();

  // A relative path is resolved against the current folder now, before the
  // run enters its workspace. An existing log is appended to.
  void open(const char* path);
  bool active() const { return file_ != INVALID_HANDLE_VALUE; }

  // printf-style; the text is in the ANSI code page, as every name of the run.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same, followed by ": Windows error N (its text)", or by nothing for 0.
  void lineWithError(DWORD error, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  void write(DWORD error, const char* format, va_list arguments);
  HANDLE file_ = INVALID_HANDLE_VALUE;
};
