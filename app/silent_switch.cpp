/*
 * Rewrites the first '/' or '-' followed by SILENT, in any case, to "/SILENT" in place; the length
 * never changes.
 */
#include "app/silent_switch.h"

#include <cstring>

#include "package/byte_order.h"

namespace {
bool equalsIgnoringAsciiCase(const char* text, const char* word, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (asciiUpper(text[i]) != word[i]) return false;
  }
  return true;
}
}  // namespace

bool rewriteSilentSwitch(char* commandLine) {
  const size_t length = std::strlen(commandLine);
  if (length < 7) return false;
  // Stopping at length - 6 keeps all six letters inside the string.
  for (size_t i = 0; i < length - 6; ++i) {
    if ((commandLine[i] == '/' || commandLine[i] == '-') && equalsIgnoringAsciiCase(commandLine + i + 1, "SILENT", 6)) {
      std::memcpy(commandLine + i, "/SILENT", 7);
      return true;
    }
  }
  return false;
}
