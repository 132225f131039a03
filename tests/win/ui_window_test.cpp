// The UI against a package with every UI record. Each test starts from no
// progress window, no splash shown and no image decoded, so that the tests
// run in any order (CTest runs them shuffled).
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/process_state.h"
#include "package/byte_order.h"
#include "tests/win/ui_test_support.h"
#include "ui/error_box.h"
#include "ui/layout.h"
#include "ui/progress_window.h"
#include "ui/splash.h"
#include "ui/splash_export.h"

namespace {

// Each entry is the text progressSetState(n) shows as entry n-1, for states 1 to 7. The tests
// expect these exact strings from the package.
const char* const kStateTexts[7] = {"Creating the temporary directory",
                                    "Unpacking the signature",
                                    "Loading the signature",
                                    "Unpacking the public key",
                                    "Unpacking the installation program",
                                    "Unpacking the package files, which may take a good while longer than the rest",
                                    "Starting the installation program"};
// The step label shows kStep1 after progressStepVerify and kStep2 after progressStepExtract(0).
const char kStep1[] = "Verifying...";
const char kStep2[] = "Unpacking...";

// Children are found by their dialog id in this thread's progress window. Without a window,
// GetDlgItem gets a null parent and returns null.
HWND progressChild(int id) { return GetDlgItem(findOwnWindow("qelStubState"), id); }

// Child 8 is the progress bar. PBM_GETPOS returns its current position.
int barPosition() { return int(SendMessageA(progressChild(8), PBM_GETPOS, 0, 0)); }

// Turns GDI's SIZE into the layout module's TextExtent, so the test can feed layoutProgressWindow
// the same measurements the window makes.
TextExtent measured(HDC dc, const char* text) {
  SIZE size{};
  GetTextExtentPoint32A(dc, text, int(strlen(text)), &size);
  return {size.cx, size.cy};
}

// The UI's process-wide state back to the start of a run.
void resetUi() {
  // Destroys any progress window, clears the splash handle and its unavailable flag, and frees a
  // decoded image so the next show decodes again.
  progressDestroy();
  splashWindow = nullptr;
  splashUnavailable = false;
  splashRelease();
  // Restores the module handle, because makeOwnerWindow and other code write this shared global.
  launcherInstance = GetModuleHandleA(nullptr);
}

class UiTest : public ::testing::Test {
 protected:
  // Resetting on both entry and exit keeps a window or image left by a failing test from reaching
  // the next test, whatever order they run in.
  void SetUp() override { resetUi(); }
  void TearDown() override { resetUi(); }
};

// A fresh progress window, made as state 1 makes it.
HWND freshProgressWindow() {
  // Resets first, so it can also be called partway through a test.
  resetUi();
  return progressSetState(1);
}

}  // namespace

using ProgressWindow = UiTest;
using SplashDecoder = UiTest;
using Splash = UiTest;
using SplashExport = UiTest;
using ErrorText = UiTest;
using ErrorBox = UiTest;

TEST_F(ProgressWindow, StateOtherThanOneCreatesNoWindow) {
  // States 2 and 7 are valid but only update an existing window; states 0 and 8 are out of range.
  // None of them creates a window.
  for (int state : {2, 7, 0, 8}) {
    EXPECT_EQ(progressSetState(state), nullptr) << state;
  }
  // Without a window, every other operation is a no-op that returns null.
  EXPECT_EQ(progressSetFile("x"), nullptr);
  EXPECT_EQ(progressStepVerify(), nullptr);
  EXPECT_EQ(progressStepExtract(0), nullptr);
  EXPECT_EQ(progressShow(), nullptr);
  EXPECT_EQ(progressHide(), nullptr);
  EXPECT_EQ(findOwnWindow("qelStubState"), nullptr);
}

TEST_F(ProgressWindow, StateOneCreatesItFromThePackageTexts) {
  HWND window = progressSetState(1);
  ASSERT_NE(window, nullptr);
  // Reading the window's texts from the package must leave no temporary INI file behind.
  EXPECT_FALSE(temporaryIniExists());
  EXPECT_EQ(findOwnWindow("qelStubState"), window);
  EXPECT_EQ(windowText(window), "Test Setup Wizard");
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);  // no splash is shown
  // Only these three style bits are compared, so other style bits such as WS_VISIBLE do not affect
  // the check.
  EXPECT_EQ(DWORD(GetWindowLongA(window, GWL_STYLE)) & (WS_POPUP | WS_CAPTION | WS_CHILD),
            DWORD(WS_POPUP | WS_CAPTION));

  struct Child {
    int id;
    const char* cls;
    const char* text;
  };
  // Each row gives a child's id, its class and its text right after creation. The file and step
  // values start blank.
  const Child children[] = {{1, "Static", "The wizard is ready to install."},
                            {2, "Static", "State:"},
                            {3, "Static", kStateTexts[0]},
                            {4, "Static", "Current file:"},
                            {5, "Static", ""},
                            {6, "Static", "Step:"},
                            {7, "Static", ""},
                            {8, "msctls_progress32", ""}};
  for (const Child& c : children) {
    HWND child = GetDlgItem(window, c.id);
    ASSERT_NE(child, nullptr) << c.id;
    char cls[64] = {};
    GetClassNameA(child, cls, sizeof cls);
    EXPECT_STREQ(cls, c.cls) << c.id;
    EXPECT_EQ(windowText(child), c.text) << c.id;
  }
  // With FALSE, PBM_GETRANGE returns the upper limit, so the bar runs from 0 to 10000.
  EXPECT_EQ(SendMessageA(GetDlgItem(window, 8), PBM_GETRANGE, FALSE, 0), 10000);
  EXPECT_EQ(barPosition(), 0);

  // Measure the texts independently, as the window does: DEFAULT_GUI_FONT.
  HDC dc = GetDC(window);
  // The stock font is selected for the measurements, and the previous font is put back before the
  // DC is released.
  HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  ProgressTextExtents extents{};
  extents.message = measured(dc, "The wizard is ready to install.");
  extents.stateLabel = measured(dc, "State:");
  extents.currentFileLabel = measured(dc, "Current file:");
  extents.stepLabel = measured(dc, "Step:");
  // Entries 0 to 6 hold the state texts and 7 and 8 the two step texts. These nine values are what
  // the layout sizes the value column from.
  for (int i = 0; i < 7; ++i) extents.values[i] = measured(dc, kStateTexts[i]);
  extents.values[7] = measured(dc, kStep1);
  extents.values[8] = measured(dc, kStep2);
  SelectObject(dc, font);
  ReleaseDC(window, dc);

  // Gives screen width and height, border width and height, and caption height: the inputs the
  // window's placement depends on.
  const ScreenMetrics screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                             GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER),
                             GetSystemMetrics(SM_CYCAPTION)};
  const ProgressLayout layout = layoutProgressWindow(extents, screen);
  // Child id n is compared with layout.children[n - 1], corner by corner.
  for (int id = 1; id <= 8; ++id) {
    const RECT r = childRect(GetDlgItem(window, id));
    const ChildRect& e = layout.children[id - 1];
    EXPECT_EQ(r.left, e.left) << id;
    EXPECT_EQ(r.top, e.top) << id;
    EXPECT_EQ(r.right, e.right) << id;
    EXPECT_EQ(r.bottom, e.bottom) << id;
  }
  // The long state 6 text, not the message, sets the right edge.
  const int32_t m = 5 + std::max({extents.stateLabel.width, extents.currentFileLabel.width, extents.stepLabel.width});
  EXPECT_EQ(childRect(GetDlgItem(window, 1)).right, m + 5 + extents.values[5].width);

  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right - outer.left, layout.width);
  EXPECT_EQ(outer.bottom - outer.top, layout.height);
  // The window's bottom-right corner sits 100 pixels in from the screen's bottom-right corner.
  EXPECT_EQ(outer.right, screen.screenWidth - 100);
  EXPECT_EQ(outer.bottom, screen.screenHeight - 100);
}

TEST_F(ProgressWindow, OperationsSetLabelsAndBar) {
  HWND window = freshProgressWindow();
  ASSERT_NE(window, nullptr);
  enum Op { SetState, SetFile, StepVerify, StepExtract };
  struct Step {
    Op op;
    int value;
    const char* name;
    const char* state;
    const char* file;
    const char* step;
    int bar;
  };
  // Each row applies one operation, then expects the state, file and step labels and the bar
  // position. Rows show that SetFile zeroes the bar but keeps the step, and a valid SetState
  // clears file, step and bar. Only StepExtract(0) writes kStep2, and out-of-range states change
  // nothing.
  const Step steps[] = {
      {SetState, 1, nullptr, kStateTexts[0], "", "", 0},
      {SetFile, 0, "setup.exe", kStateTexts[0], "setup.exe", "", 0},
      {StepExtract, 0, nullptr, kStateTexts[0], "setup.exe", kStep2, 0},
      {StepExtract, 5000, nullptr, kStateTexts[0], "setup.exe", kStep2, 5000},
      {StepExtract, 10000, nullptr, kStateTexts[0], "setup.exe", kStep2, 10000},
      {StepVerify, 0, nullptr, kStateTexts[0], "setup.exe", kStep1, 10000},
      {SetFile, 0, "", kStateTexts[0], "", kStep1, 0},
      {StepExtract, 10000, nullptr, kStateTexts[0], "", kStep1, 10000},  // only 0 sets step2
      {SetState, 6, nullptr, kStateTexts[5], "", "", 0},
      {SetFile, 0, "data\\big.dat", kStateTexts[5], "data\\big.dat", "", 0},
      {StepExtract, 4999, nullptr, kStateTexts[5], "data\\big.dat", "", 4999},
      {SetState, 0, nullptr, kStateTexts[5], "data\\big.dat", "", 4999},  // out of range: ignored
      {SetState, 8, nullptr, kStateTexts[5], "data\\big.dat", "", 4999},
      {SetState, 7, nullptr, kStateTexts[6], "", "", 0},
  };
  int row = 0;
  for (const Step& s : steps) {
    // Tags any failure with the row's index, because every row checks the same four things.
    SCOPED_TRACE(row++);
    HWND result = nullptr;
    switch (s.op) {
      case SetState:
        result = progressSetState(s.value);
        break;
      case SetFile:
        result = progressSetFile(s.name);
        break;
      case StepVerify:
        result = progressStepVerify();
        break;
      case StepExtract:
        result = progressStepExtract(uint32_t(s.value));
        break;
    }
    // Every operation returns the window, even when it ignores its value.
    EXPECT_EQ(result, window);
    EXPECT_EQ(windowText(progressChild(3)), s.state);
    EXPECT_EQ(windowText(progressChild(5)), s.file);
    EXPECT_EQ(windowText(progressChild(7)), s.step);
    EXPECT_EQ(barPosition(), s.bar);
  }
}

TEST_F(ProgressWindow, ShowHideAndDestroy) {
  HWND window = freshProgressWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(progressHide(), window);
  EXPECT_FALSE(IsWindowVisible(window));
  // Setting a state does not need the window to be visible.
  EXPECT_EQ(progressSetState(2), window);  // works while hidden
  EXPECT_EQ(windowText(progressChild(3)), kStateTexts[1]);
  EXPECT_EQ(progressShow(), window);
  EXPECT_TRUE(IsWindowVisible(window));

  // Destroy returns null. Afterwards state 3 does not recreate the window, because only state 1
  // creates it.
  EXPECT_EQ(progressDestroy(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(progressSetFile("x"), nullptr);
  EXPECT_EQ(progressShow(), nullptr);
  EXPECT_EQ(progressSetState(3), nullptr);
  EXPECT_EQ(findOwnWindow("qelStubState"), nullptr);
}

TEST_F(SplashDecoder, DibHoldsTheImageBottomUpAsBgr0) {
  HDC screen = GetDC(nullptr);
  SplashImage image{};
  // The package's splash decodes to a 2000 by 32 image with x and y both -1.
  ASSERT_TRUE(decodeSplash(screen, &image));
  EXPECT_EQ(image.x, -1);
  EXPECT_EQ(image.y, -1);
  ASSERT_EQ(image.width, 2000);
  ASSERT_EQ(image.height, 32);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = image.width;
  // A positive height asks GetDIBits for bottom-up rows, matching how the decoder stores them.
  header.biHeight = image.height;  // bottom-up, as decoded
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(size_t(image.width) * image.height);
  // GetDIBits returns the number of scan lines copied, so a full copy equals the height.
  ASSERT_EQ(GetDIBits(screen, image.bitmap, 0, UINT(image.height), pixels.data(),
                      reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS),
            image.height);
  ReleaseDC(nullptr, screen);
  DeleteObject(image.bitmap);

  struct Probe {
    int x, dibRow;  // dibRow 0 is the image's bottom row
    uint32_t rgb;
  };
  const Probe probes[] = {
      {0, 0, 0x0000FF},      // bottom-left: blue
      {1999, 0, 0xFFFFFF},   // bottom-right: white
      {0, 31, 0xFF0000},     // top-left: red
      {1999, 31, 0x00FF00},  // top-right: green
      {500, 8, 0x0000FF},   {1500, 24, 0x00FF00},
  };
  for (const Probe& p : probes) {
    // Index is row times width plus x. In a 32-bit BI_RGB pixel blue is the low byte, so 0x0000FF
    // is blue. Each channel may differ by up to 6.
    const uint32_t value = pixels[size_t(p.dibRow) * image.width + p.x];
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(int(value >> shift & 0xFF), int(p.rgb >> shift & 0xFF), 6)
          << "x " << p.x << " row " << p.dibRow << " shift " << shift;
    }
  }
}

TEST_F(SplashDecoder, TruncatedAndMissingFiles) {
  struct Case {
    const char* key;
    bool decoded;
    int width, height;
  };
  const Case cases[] = {
      {"qelTestCutInScan", true, 64, 48},     // the decoder fills in the rest
      {"qelTestCutBeforeScan", false, 0, 0},  // no image data at all
      {"qelNoSuchRecord", false, 0, 0},
  };
  HDC screen = GetDC(nullptr);
  for (const Case& c : cases) {
    // Every field is pre-filled with 7, so a failed decode can be shown to leave the output
    // untouched.
    SplashImage image{nullptr, 7, 7, 7, 7};
    EXPECT_EQ(decodeSplashRecord(screen, c.key, &image), c.decoded) << c.key;
    if (c.decoded) {
      EXPECT_NE(image.bitmap, nullptr);
      EXPECT_EQ(image.width, c.width);
      EXPECT_EQ(image.height, c.height);
      DeleteObject(image.bitmap);
    } else {
      EXPECT_EQ(image.bitmap, nullptr) << c.key;  // untouched on failure
      EXPECT_EQ(image.width, 7) << c.key;
    }
  }
  ReleaseDC(nullptr, screen);
}

TEST_F(Splash, ShowCentresHidesAndShowsAgain) {
  ASSERT_TRUE(splashExists());
  // A failed show (no device context for a dead window) signals the worker
  // and leaves the image undecoded, so the next show decodes.
  HWND dead = makeOwnerWindow();
  DestroyWindow(dead);
  // Cleared first, so the check below proves that splashShow set the flag.
  splashUnavailable = false;
  splashShow(dead);
  EXPECT_TRUE(splashUnavailable);
  EXPECT_EQ(splashWindow.load(), nullptr);

  HWND owner = makeOwnerWindow();
  ASSERT_NE(owner, nullptr);
  splashShow(owner);
  EXPECT_EQ(splashWindow.load(), owner);
  EXPECT_TRUE(IsWindowVisible(owner));
  RECT r;
  GetWindowRect(owner, &r);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(r.left, centredOrigin(screenWidth, 2000));
  EXPECT_LT(r.left, 0);  // wider than the screen: past both edges
  EXPECT_EQ(r.top, centredOrigin(screenHeight, 32));
  EXPECT_EQ(r.right - r.left, 2000);
  EXPECT_EQ(r.bottom - r.top, 32);
  // Lets the owner's queued WM_PAINT reach splashPaint through ownerProc.
  pumpMessages();

  // A progress window made while the splash is up is owned by it and is
  // hidden and shown with it.
  HWND progress = progressSetState(1);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(GetWindow(progress, GW_OWNER), owner);
  // Hiding clears splashWindow and takes the owned progress window down with the splash. Showing
  // again brings both back and recentres the splash.
  splashHide(owner);
  EXPECT_EQ(splashWindow.load(), nullptr);
  EXPECT_FALSE(IsWindowVisible(owner));
  EXPECT_FALSE(IsWindowVisible(progress));
  splashShow(owner);
  EXPECT_EQ(splashWindow.load(), owner);
  EXPECT_TRUE(IsWindowVisible(owner));
  EXPECT_TRUE(IsWindowVisible(progress));
  GetWindowRect(owner, &r);
  EXPECT_EQ(r.left, centredOrigin(screenWidth, 2000));

  // The progress window is destroyed before its owner, and splashWindow is cleared before the
  // handle dies.
  progressDestroy();
  splashWindow = nullptr;
  DestroyWindow(owner);
  splashRelease();
  splashRelease();  // a second release finds nothing to free
}

TEST_F(SplashExport, WritesTheImageAsBottomUpBmp) {
  const char name[] = "qel_ui_export.bmp";
  {
    std::ofstream old(name, std::ios::binary);
    // A 300000-byte placeholder, so a kept file can be told from an overwritten one by its size.
    old << std::string(300000, 'x');
  }
  // Whatever stands at the name is left alone: the export is created new.
  EXPECT_FALSE(exportSplash(name));
  {
    std::ifstream old(name, std::ios::binary | std::ios::ate);
    EXPECT_EQ(old.tellg(), std::streampos(300000));
  }
  std::remove(name);
  ASSERT_TRUE(exportSplash(name));
  std::ifstream in(name, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::remove(name);
  // A 24-bit row of 2000 pixels is 6000 bytes, already a multiple of 4, so there is no padding. 32
  // rows give 192000 bytes, and the file is 54 + 192000 = 192054 bytes.
  const uint32_t stride = 6000, imageSize = stride * 32;
  ASSERT_EQ(file.size(), 54 + imageSize);
  // 54 is the 14-byte file header plus the 40-byte info header. Offsets 2, 10, 18, 22 and 34 hold
  // the file size, pixel offset, width, height and image size, all little-endian.
  auto u32 = [&](size_t at) { return uint32_t(readLe32(&file[at])); };
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(u32(2), 54 + imageSize);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(18), 2000u);
  EXPECT_EQ(u32(22), 32u);
  EXPECT_EQ(u32(34), imageSize);

  struct Probe {
    size_t offset;
    int b, g, r;
  };
  // Pixels are stored as B, G, R. Because rows run bottom-up, row 31 is the image's top.
  const Probe probes[] = {
      {54, 255, 0, 0},                           // bottom-left: blue
      {54 + 3 * 1999, 255, 255, 255},            // bottom-right: white
      {54 + 31 * stride, 0, 0, 255},             // top-left: red
      {54 + 31 * stride + 3 * 1999, 0, 255, 0},  // top-right: green
  };
  for (const Probe& p : probes) {
    EXPECT_NEAR(file[p.offset], p.b, 6) << p.offset;
    EXPECT_NEAR(file[p.offset + 1], p.g, 6) << p.offset;
    EXPECT_NEAR(file[p.offset + 2], p.r, 6) << p.offset;
  }
  // Fails when the target directory does not exist.
  EXPECT_FALSE(exportSplash("no_such_dir\\x.bmp"));
}

TEST_F(ErrorText, LookupByCode) {
  const char kOwn[] = "Unpacking the start-up information failed.";
  const char kGeneral[] = "Unpacking a file failed.";
  struct Case {
    int32_t code;
    const char* text;
  };
  // Codes 0 and below have no text, 3 has its own text, 4 to 9999999 share the general text, and
  // 10000000 has none.
  const Case cases[] = {
      {0, nullptr},  {-1, nullptr},       {INT32_MIN, nullptr}, {3, kOwn},
      {4, kGeneral}, {9999999, kGeneral}, {10000000, nullptr},
  };
  for (const Case& c : cases) {
    char* text = lookupErrorText(c.code);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.code;
    } else {
      ASSERT_NE(text, nullptr) << c.code;
      EXPECT_STREQ(text, c.text) << c.code;
    }
    // The text is the caller's to free. std::free on null does nothing, so this runs for every
    // case.
    std::free(text);
    EXPECT_FALSE(temporaryIniExists()) << c.code;
  }
}

namespace {

// Presses OK on every message box of this process and keeps its text.
struct BoxWatch {
  // Set by the test thread through InterlockedExchange. volatile makes the watcher reread it on
  // each loop.
  volatile LONG stop;
  std::vector<std::string> texts;
  std::vector<HWND> owners;
};

// Skips windows of other processes, windows that are not dialog-class "#32770", and hidden
// windows. It takes the first non-empty Static as the box text, records the owner, and closes the
// box with IDOK.
BOOL CALLBACK pressBox(HWND window, LPARAM param) {
  auto* watch = reinterpret_cast<BoxWatch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[16] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (pid != GetCurrentProcessId() || strcmp(cls, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  HWND text = FindWindowExA(window, nullptr, "Static", nullptr);
  while (text != nullptr && windowText(text).empty()) text = FindWindowExA(window, text, "Static", nullptr);
  watch->texts.push_back(text ? windowText(text) : "");
  watch->owners.push_back(GetWindow(window, GW_OWNER));
  SendMessageA(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

DWORD WINAPI watchBoxes(void* param) {
  auto* watch = static_cast<BoxWatch*>(param);
  // Polls all top-level windows every 50 ms until told to stop.
  while (!watch->stop) {
    EnumWindows(pressBox, reinterpret_cast<LPARAM>(watch));
    Sleep(50);
  }
  return 0;
}

}  // namespace

TEST_F(ErrorBox, ShownOnlyForACodeWithAText) {
  HWND owner = makeOwnerWindow();
  BoxWatch watch{};
  // The box is pressed from another thread, because showErrorBox on this thread waits for it.
  HANDLE watcher = CreateThread(nullptr, 0, watchBoxes, &watch, 0, nullptr);
  ASSERT_NE(watcher, nullptr);
  // Codes without a text: no box appears and the splash stays down.
  for (int32_t code : {0, -5, 10000000}) {
    showErrorBox(owner, ErrorCode(code));
    EXPECT_EQ(splashWindow.load(), nullptr) << code;  // nothing shown, not even the splash
  }
  EXPECT_TRUE(watch.texts.empty());

  // No progress window: the splash comes up behind an unowned box.
  showErrorBox(owner, ERR_STARTUP_ARGS);
  // The watcher is stopped and joined before texts and owners are read, so the vectors are no
  // longer being appended to.
  InterlockedExchange(&watch.stop, 1);
  WaitForSingleObject(watcher, INFINITE);
  CloseHandle(watcher);
  ASSERT_EQ(watch.texts.size(), 1u);
  // The code follows the text, zero-padded to seven digits: 3 becomes 0000003.
  EXPECT_EQ(watch.texts[0], "Unpacking the start-up information failed.\n[qelStub:0000003]");
  EXPECT_EQ(watch.owners[0], nullptr);
  // The splash stays up on owner after the box; it is hidden below.
  EXPECT_EQ(splashWindow.load(), owner);
  EXPECT_FALSE(temporaryIniExists());

  splashHide(owner);
  DestroyWindow(owner);
  splashRelease();
}
