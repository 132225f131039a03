#include "app/run_switches.h"

#include <cstring>

#include "package/byte_order.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool startsWithWord(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    if (asciiUpper(*text) != *word) return false;
  }
  return true;
}

// The end of a switch at `at` (one past its last character), or 0 when none
// starts there. The path, if any, goes to `path`.
size_t matchSwitch(const char* line, size_t at, std::string& path, bool& isLog) {
  const char* p = line + at;
  const bool quotedWhole = *p == '"';
  if (quotedWhole) ++p;
  size_t end = 0;
  if (startsWithWord(p, "/QELNOBOX")) {
    p += 9;
    if (quotedWhole) {
      if (*p != '"') return 0;
      ++p;
    }
    isLog = false;
    end = size_t(p - line);
  } else if (startsWithWord(p, "/QELLOG=")) {
    p += 8;
    const char* value = p;
    if (quotedWhole) {
      while (*p != '\0' && *p != '"') ++p;
      path.assign(value, size_t(p - value));
      if (*p == '"') ++p;
    } else if (*p == '"') {
      ++value;
      ++p;
      while (*p != '\0' && *p != '"') ++p;
      path.assign(value, size_t(p - value));
      if (*p == '"') ++p;
    } else {
      while (*p != '\0' && !isBlank(*p)) ++p;
      path.assign(value, size_t(p - value));
    }
    isLog = true;
    end = size_t(p - line);
  } else {
    return 0;
  }
  // A switch is a word of its own: "/QELNOBOXES" is somebody else's.
  return line[end] == '\0' || isBlank(line[end]) ? end : 0;
}

}  // namespace

RunSwitches takeRunSwitches(char* commandLine) {
  RunSwitches found;
  size_t length = std::strlen(commandLine);
  size_t at = 0;
  while (at < length) {
    std::string path;
    bool isLog = false;
    const size_t end = (at == 0 || isBlank(commandLine[at - 1])) ? matchSwitch(commandLine, at, path, isLog) : 0;
    if (end == 0) {
      ++at;
      continue;
    }
    if (isLog) {
      if (!found.logRequested) found.logPath = path;
      found.logRequested = true;
    } else {
      found.noBox = true;
    }
    // One blank goes with the switch: the one after it, else the one before.
    size_t from = at;
    size_t to = end;
    if (isBlank(commandLine[to])) {
      ++to;
    } else if (from > 0 && isBlank(commandLine[from - 1])) {
      --from;
    }
    std::memmove(commandLine + from, commandLine + to, length - to + 1);
    length -= to - from;
    at = from;
  }
  return found;
}
