// The UI against a package without any UI record.
#include <gtest/gtest.h>
#include <windows.h>

#include <io.h>

#include "base/process_state.h"
#include "tests/win/ui_test_support.h"
#include "ui/error_box.h"
#include "ui/progress_window.h"
#include "ui/splash.h"
#include "ui/splash_export.h"

TEST(ProgressWindow, NoRecordMeansNoWindow) {
  launcherInstance = GetModuleHandleA(nullptr);
  EXPECT_EQ(progressSetState(1), nullptr);
  EXPECT_EQ(progressSetFile("x"), nullptr);
  EXPECT_EQ(progressStepVerify(), nullptr);
  EXPECT_EQ(progressStepExtract(5000), nullptr);
  EXPECT_EQ(progressShow(), nullptr);
  EXPECT_EQ(progressHide(), nullptr);
  EXPECT_EQ(progressDestroy(), nullptr);
  // temporaryIniExists looks in TEMP for this process's INI files and in the current directory for
  // any file with the INI prefix, so every progress call above must leave nothing behind in either
  // place.
  EXPECT_FALSE(temporaryIniExists());
}

TEST(ErrorText, NoRecordMeansNoText) {
  for (int32_t code : {1, 3, 14}) EXPECT_EQ(lookupErrorText(code), nullptr) << code;
  EXPECT_FALSE(temporaryIniExists());
}

TEST(Splash, NoImageShowsNothing) {
  EXPECT_FALSE(splashExists());
  HWND owner = makeOwnerWindow();
  // Cleared first so the check below proves that splashShow itself raised the flag.
  splashUnavailable = false;
  splashShow(owner);
  EXPECT_TRUE(splashUnavailable);
  EXPECT_EQ(splashWindow.load(), nullptr);
  EXPECT_FALSE(IsWindowVisible(owner));
  DestroyWindow(owner);
  EXPECT_FALSE(exportSplash("qel_ui_empty.bmp"));
  // A nonzero _access result means the file does not exist: the failed export wrote nothing.
  EXPECT_NE(_access("qel_ui_empty.bmp", 0), 0);
}
