/*
 * Reads the drive number from a path's leading letter, case-folded: "c:\x" gives 3.
 */
#include "app/cleanup_rules.h"

#include "package/byte_order.h"

int driveNumberOf(const char* path) {
  if (path == nullptr || path[0] == '\0' || path[1] != ':') return 0;
  const char letter = asciiUpper(path[0]);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}
