/*
 * Writes the run's log. open resolves the given ANSI path to a full path and opens that file for
 * appending. line and lineWithError both hand their printf arguments to write. write adds a local
 * timestamp, converts the text from ANSI to UTF-8 through UTF-16, optionally adds the error code
 * and its system text, and writes the line with one WriteFile call. Until open succeeds the handle
 * stays invalid, and each write returns at once.
 */
#include "app/run_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The first call measures the text, and the count includes the terminator because the length given
// is -1; the string is then cut back by that one character. A failed conversion gives an empty
// string.
std::wstring wideFromAnsi(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.resize(size_t(n) - 1);
  return wide;
}

// Appends rather than replaces: the first call gives the UTF-8 byte count, the string grows by
// that much, and the second call fills the new tail. Nothing is added when the count is zero or
// the conversion fails.
void appendUtf8(std::string& out, const wchar_t* wide, int length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  const size_t at = out.size();
  out.resize(at + size_t(n));
  WideCharToMultiByte(CP_UTF8, 0, wide, length, &out[at], n, nullptr, nullptr);
}

// The system's text for an error, on one line.
void appendErrorText(std::string& out, DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return;
  // Trailing line breaks, blanks and dots are dropped, so "Access is denied.\r\n" becomes "Access
  // is denied"; the loop below turns inner breaks into blanks.
  DWORD end = n;
  while (end > 0 &&
         (text[end - 1] == L'\r' || text[end - 1] == L'\n' || text[end - 1] == L' ' || text[end - 1] == L'.'))
    --end;
  for (DWORD i = 0; i < end; ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') text[i] = L' ';
  }
  out += " (";
  appendUtf8(out, text, int(end));
  out += ")";
  LocalFree(text);
}

}  // namespace

RunLog::~RunLog() {
  if (active()) CloseHandle(file_);
}

void RunLog::open(const char* path) {
  const std::wstring given = wideFromAnsi(path);
  // An empty or unconvertible path leaves the log inactive.
  if (given.empty()) return;
  std::wstring full(32768, L'\0');
  const DWORD n = GetFullPathNameW(given.c_str(), DWORD(full.size()), full.data(), nullptr);
  // A result as long as the buffer or longer means the full path did not fit; the log then stays
  // off.
  if (n == 0 || n >= full.size()) return;
  // Appending: another run's log in the same file stays, and a reader may
  // follow it while it grows.
  file_ = CreateFileW(full.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
}

void RunLog::line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write(0, format, arguments);
  va_end(arguments);
}

void RunLog::lineWithError(DWORD error, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write(error, format, arguments);
  va_end(arguments);
}

void RunLog::write(DWORD error, const char* format, va_list arguments) {
  if (!active()) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds);
  va_list copy;
  va_copy(copy, arguments);
  // Measuring through a copy leaves arguments unconsumed for the real formatting call. A negative
  // count means a format error, and the line is dropped.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string ansi(size_t(n) + 1, '\0');
  std::vsnprintf(ansi.data(), ansi.size(), format, arguments);
  ansi.resize(size_t(n));

  std::string text = stamp;
  const std::wstring wide = wideFromAnsi(ansi.c_str());
  appendUtf8(text, wide.c_str(), int(wide.size()));
  // Zero means the line came from line(), so no error part follows.
  if (error != 0) {
    char code[48];
    std::snprintf(code, sizeof code, ": Windows error %lu", static_cast<unsigned long>(error));
    text += code;
    appendErrorText(text, error);
  }
  text += "\r\n";
  DWORD written = 0;
  // One write per line: lines of runs sharing the file never interleave.
  WriteFile(file_, text.data(), DWORD(text.size()), &written, nullptr);
}
