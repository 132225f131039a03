#pragma once
#include <cstddef>

// Finds the first "/SILENT" or "-SILENT" (any letter case, no word boundary
// needed) and rewrites it to "/SILENT" in place. True when one was found.
bool rewriteSilentSwitch(char* commandLine);
