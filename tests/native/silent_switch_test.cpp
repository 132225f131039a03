/*
 * Checks rewriteSilentSwitch, which finds the first "/silent" or "-silent" in any case, even
 * inside a word or a path, rewrites those seven characters to "/SILENT" in place and returns
 * whether it found one.
 */
#include "app/silent_switch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* commandLine;
  bool silent;
  const char* rewritten;
};

const Case kCases[] = {
    {"/SILENT", true, "/SILENT"},
    {"/silent", true, "/SILENT"},
    {"-Silent", true, "/SILENT"},
    {"x -SILENT y", true, "x /SILENT y"},
    {"-silently", true, "/SILENTly"},
    {"C:\\pre-silent\\a.txt", true, "C:\\pre/SILENT\\a.txt"},
    {"-silent /silent", true, "/SILENT /silent"},  // only the first match
    {"/SILEN", false, "/SILEN"},                   // shorter than seven
    {"", false, ""},
    {"silent", false, "silent"},
    {"+silent", false, "+silent"},
    {"/s-ilent", false, "/s-ilent"},
    {"abc/silen", false, "abc/silen"},       // a match would run past the end
    {"12345/SILENT", true, "12345/SILENT"},  // the last seven characters
};

TEST(SilentSwitch, RewritesTheFirstMatchInPlace) {
  for (const Case& c : kCases) {
    std::string buffer = c.commandLine;
    EXPECT_EQ(rewriteSilentSwitch(buffer.data()), c.silent) << c.commandLine;
    // The length never changes, so the whole std::string is compared, unlike the switch test that
    // reads only up to a NUL.
    EXPECT_EQ(buffer, c.rewritten) << c.commandLine;
  }
}

}  // namespace
