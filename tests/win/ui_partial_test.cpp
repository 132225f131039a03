// The UI against a package whose records are there but incomplete: "step2"
// is empty, code 3 has an empty text, and the splash image is cut before its
// image data.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <io.h>

#include "base/process_state.h"
#include "tests/win/ui_test_support.h"
#include "ui/error_box.h"
#include "ui/progress_window.h"
#include "ui/splash.h"
#include "ui/splash_export.h"

TEST(ProgressWindow, AnEmptyTextMeansNoWindow) {
  launcherInstance = GetModuleHandleA(nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(progressSetState(1), nullptr);
    EXPECT_FALSE(temporaryIniExists());
    EXPECT_EQ(findOwnWindow("qelStubState"), nullptr);
  }
  EXPECT_EQ(progressStepExtract(0), nullptr);
  EXPECT_EQ(progressShow(), nullptr);
}

TEST(ErrorText, AnEmptyOwnTextFallsBackToTheGeneralOne) {
  char* text = lookupErrorText(3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Unpacking a file failed.");
  std::free(text);
  EXPECT_FALSE(temporaryIniExists());
}

TEST(Splash, AnUndecodableImageShowsNothingAndSignalsTheWorker) {
  ASSERT_TRUE(splashExists());
  HWND owner = makeOwnerWindow();
  for (int attempt = 0; attempt < 2; ++attempt) {
    splashUnavailable = false;
    splashShow(owner);
    EXPECT_TRUE(splashUnavailable) << attempt;
    EXPECT_EQ(splashWindow.load(), nullptr);
    EXPECT_FALSE(IsWindowVisible(owner));
  }
  splashHide(owner);  // nothing decoded: the owner window is left alone
  EXPECT_EQ(splashWindow.load(), nullptr);
  DestroyWindow(owner);
  splashRelease();
}

TEST(SplashExport, AnUndecodableImageWritesNoFile) {
  EXPECT_FALSE(exportSplash("qel_ui_partial.bmp"));
  EXPECT_NE(_access("qel_ui_partial.bmp", 0), 0);
}
