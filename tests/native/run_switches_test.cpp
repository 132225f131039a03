/*
 * Checks takeRunSwitches, which removes the launcher's own /QELLOG=path and /QELNOBOX switches
 * from a writable command line in place and reports what they asked for, leaving the rest for the
 * setup program. A second test pins down that these switches are taken before rewriteSilentSwitch
 * scans the line.
 */
#include "app/run_switches.h"

#include <gtest/gtest.h>

#include <string>

#include "app/silent_switch.h"

namespace {

// One row per command line: the text expected to remain after the switches are taken, and the
// three values takeRunSwitches should report.
struct Case {
  const char* commandLine;
  const char* passedOn;  // what is left for the setup program
  // True even for an empty path, as the "/QELLOG=" row shows: the request, not the path, says
  // whether to log.
  bool log;
  const char* logPath;
  bool noBox;
};

// A switch that is not a word of its own stays whole: "/QELLOG" has no "=", and in the
// "/QELLOG=\"a b\"c" row the closing quote is followed by c rather than a blank.
const Case kCases[] = {
    {"", "", false, "", false},
    {"/SILENT", "/SILENT", false, "", false},
    {"/QELLOG=C:\\x.log", "", true, "C:\\x.log", false},
    {"/qellog=run.log /SILENT", "/SILENT", true, "run.log", false},
    {"/SILENT /QelLog=run.log", "/SILENT", true, "run.log", false},
    {"a /QELLOG=run.log b", "a b", true, "run.log", false},
    {"/QELLOG=\"C:\\Logs\\My setup.log\" /SILENT", "/SILENT", true, "C:\\Logs\\My setup.log", false},
    {"\"/QELLOG=C:\\Logs\\My setup.log\" /SILENT", "/SILENT", true, "C:\\Logs\\My setup.log", false},
    {"x \"/QELLOG=C:\\a b.log\"", "x", true, "C:\\a b.log", false},
    {"/QELLOG=", "", true, "", false},
    {"/QELLOG=\"unclosed path", "", true, "unclosed path", false},
    {"/QELNOBOX", "", false, "", true},
    {"/qelnobox /SILENT", "/SILENT", false, "", true},
    {"/SILENT /QELNOBOX", "/SILENT", false, "", true},
    {"\"/QELNOBOX\" x", "x", false, "", true},
    {"/QELNOBOX /QELLOG=l.txt -silent", "-silent", true, "l.txt", true},
    {"/QELLOG=first.log /QELLOG=second.log x", "x", true, "first.log", false},
    {"/QELNOBOX /QELNOBOX", "", false, "", true},
    // Not a word of its own, or somebody else's switch: left as it stands.
    {"/QELNOBOXES", "/QELNOBOXES", false, "", false},
    {"x/QELNOBOX", "x/QELNOBOX", false, "", false},
    {"C:\\dir/QELLOG=x", "C:\\dir/QELLOG=x", false, "", false},
    {"-QELNOBOX", "-QELNOBOX", false, "", false},
    {"/QELLOG", "/QELLOG", false, "", false},
    {"/QELLOG=\"a b\"c", "/QELLOG=\"a b\"c", false, "", false},
    {"  /QELNOBOX  x", "   x", false, "", true},  // one blank goes with it, the others stay
};

TEST(RunSwitches, TakesTheLaunchersSwitchesOutOfTheCommandLine) {
  for (const Case& c : kCases) {
    std::string buffer = c.commandLine;
    const RunSwitches found = takeRunSwitches(buffer.data());
    // Compared up to the first NUL, since a function given only a char* can shorten the text by
    // writing a terminator but cannot change the std::string's size.
    EXPECT_EQ(std::string(buffer.c_str()), c.passedOn) << c.commandLine;
    EXPECT_EQ(found.logRequested, c.log) << c.commandLine;
    EXPECT_EQ(found.logPath, c.logPath) << c.commandLine;
    EXPECT_EQ(found.noBox, c.noBox) << c.commandLine;
  }
}

// The switches go before the silent scan, so a log path holding "-silent"
// selects nothing.
TEST(RunSwitches, ALogPathNeverSelectsSilentMode) {
  std::string buffer = "/QELLOG=C:\\pre-silent\\x.log";
  const RunSwitches found = takeRunSwitches(buffer.data());
  EXPECT_EQ(found.logPath, "C:\\pre-silent\\x.log");
  EXPECT_FALSE(rewriteSilentSwitch(buffer.data()));
  EXPECT_EQ(std::string(buffer.c_str()), "");
}

}  // namespace
