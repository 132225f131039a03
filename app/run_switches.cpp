#include "app/run_switches.h"

#include <cstring>

#include "package/byte_order.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char kNoBox[] = "/QELNOBOX";
constexpr char kLog[] = "/QELLOG=";

// Past `word` when text starts with it, in any letter case; else null.
const char* afterWord(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    if (asciiUpper(*text) != *word) return nullptr;
  }
  return text;
}

// The end of a switch at `at` (one past its last character), or 0 when none
// starts there. The path, if any, goes to `path`.
size_t matchSwitch(const char* line, size_t at, std::string& path, bool& isLog) {
  const bool quotedWhole = line[at] == '"';
  const char* start = line + at + (quotedWhole ? 1 : 0);
  const char* p = afterWord(start, kNoBox);
  isLog = p == nullptr;
  if (isLog) {
    p = afterWord(start, kLog);
    if (p == nullptr) return 0;
    // Quoted whole or after the "=", the path runs to the closing quote;
    // otherwise to the next blank.
    const bool quoted = quotedWhole || *p == '"';
    if (quoted && !quotedWhole) ++p;
    const char* value = p;
    while (*p != '\0' && (quoted ? *p != '"' : !isBlank(*p))) ++p;
    path.assign(value, size_t(p - value));
    if (quoted && *p == '"') ++p;
  } else if (quotedWhole) {
    if (*p != '"') return 0;
    ++p;
  }
  const size_t end = size_t(p - line);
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
