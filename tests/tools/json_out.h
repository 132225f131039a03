/*
 * Helpers the test tools use to write their JSON reports: quoting a string, writing a whole file,
 * and, on Windows, reading the wall clock in milliseconds.
 */
#pragma once
// Minimal JSON text for the test tools' reports.
#include <cstdio>
#include <string>

inline std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

inline bool writeTextFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even after a short write; the result is true only when every byte was
  // written and the close succeeded.
  return std::fclose(f) == 0 && ok;
}

// Milliseconds since 1601 on the system clock, comparable across processes.
#ifdef _WIN32
#include <windows.h>
inline unsigned long long systemMilliseconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100-nanosecond units, so dividing by 10000 gives milliseconds.
  return ((unsigned long long)ft.dwHighDateTime << 32 | ft.dwLowDateTime) / 10000ULL;
}
#endif
