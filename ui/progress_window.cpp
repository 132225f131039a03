/*
 * Runs the UI thread's progress window. State 1 reads the fourteen texts of the state section,
 * builds the window and its eight children from the computed layout, and keeps only the nine value
 * texts; later calls swap the value labels and move the bar, and progressDestroy tears the window
 * down and frees the texts so that state 1 can build it again. Every entry point returns the
 * window handle or null, and progressWindowExists tells other threads whether the window is up.
 */
#include "ui/progress_window.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>

#include "base/process_state.h"
#include "package/ini_text_record.h"
#include "package/record_keys.h"
#include "ui/layout.h"

namespace {

// The fourteen keys of section "state", in the order they are read.
enum TextIndex {
  kTitle,
  kMessage,
  kState1,
  // kState7 is pinned six past kState1, so kStep1 follows the seven state texts.
  kState7 = kState1 + 6,
  kStep1,
  kStep2,
  kStateLabel,
  kCurrentFileLabel,
  kStepLabel,
  kTextCount
};
const char* const kTextKeys[kTextCount] = {"title",  "message",    "state1",           "state2",   "state3",
                                           "state4", "state5",     "state6",           "state7",   "step1",
                                           "step2",  "stateLabel", "currentFileLabel", "stepLabel"};

// The kept texts are kState1..kStep2, the value column's texts.
static_assert(kStep2 - kState1 + 1 == kProgressValueTexts, "value texts");

// The bar's range is 0..10000, so progressStepExtract takes hundredths of a percent: 2500 fills a
// quarter.
constexpr int kMaxProgress = 10000;

// UI thread only.
struct ProgressState {
  HWND window;
  HWND stateValue, fileValue, stepValue;
  HWND bar;
  ATOM classAtom;
  char* texts[kTextCount];  // only the value texts are kept once the window exists
};
ProgressState progress{};

void releaseTexts(int first, int last) {
  for (int i = first; i <= last; ++i) {
    std::free(progress.texts[i]);
    progress.texts[i] = nullptr;
  }
}

void releaseAllTexts() { releaseTexts(0, kTextCount - 1); }

// Reads all fourteen texts; false (and nothing kept) when one is missing or empty.
bool readTexts() {
  IniTextRecord record;
  if (!record.open(QEL_KEY_STATE_TEXTS)) return false;
  for (int i = 0; i < kTextCount; ++i) {
    const char* value = record.getValue("state", kTextKeys[i]);
    // An empty text or a failed copy frees every text already read, so a failure keeps none.
    if (value[0] == '\0' || (progress.texts[i] = _strdup(value)) == nullptr) {
      releaseAllTexts();
      record.close();
      return false;
    }
  }
  record.close();
  return true;
}

TextExtent measure(HDC dc, const char* text) {
  SIZE size{};
  GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &size);
  return {size.cx, size.cy};
}

void setText(HWND control, const char* text) {
  SetWindowTextA(control, text);
  UpdateWindow(control);
}

void setBar(int value) {
  SendMessageA(progress.bar, PBM_SETPOS, WPARAM(value), 0);
  UpdateWindow(progress.bar);
}

// Only the run closes the window: a close request destroyed it mid-run.
LRESULT CALLBACK progressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

bool createWindow() {
  if (!readTexts()) return false;
  char** texts = progress.texts;

  WNDCLASSEXA cls{};
  cls.cbSize = sizeof cls;
  cls.style = CS_NOCLOSE | CS_HREDRAW | CS_VREDRAW;
  cls.lpfnWndProc = progressWindowProc;
  cls.hInstance = launcherInstance;
  cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = "qelStubState";
  // The class outlives a destroyed window; a later creation reuses it.
  if (progress.classAtom == 0) progress.classAtom = RegisterClassExA(&cls);
  if (progress.classAtom == 0) {
    releaseAllTexts();
    return false;
  }
  HWND window = CreateWindowExA(0, MAKEINTATOM(progress.classAtom), texts[kTitle], WS_POPUP | WS_CAPTION, 0, 0, 0, 0,
                                splashWindow.load(), nullptr, launcherInstance, nullptr);
  if (window == nullptr) {
    // Unregistering and zeroing the atom means the next attempt registers the class afresh.
    UnregisterClassA(MAKEINTATOM(progress.classAtom), launcherInstance);
    progress.classAtom = 0;
    releaseAllTexts();
    return false;
  }

  ProgressTextExtents extents{};
  HDC dc = GetDC(window);
  HGDIOBJ previousFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  extents.message = measure(dc, texts[kMessage]);
  extents.stateLabel = measure(dc, texts[kStateLabel]);
  extents.currentFileLabel = measure(dc, texts[kCurrentFileLabel]);
  extents.stepLabel = measure(dc, texts[kStepLabel]);
  // All nine value texts are measured, so the value column fits the widest state or step text.
  for (int i = 0; i < kProgressValueTexts; ++i) extents.values[i] = measure(dc, texts[kState1 + i]);
  SelectObject(dc, previousFont);
  ReleaseDC(window, dc);

  const ScreenMetrics screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                             GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER),
                             GetSystemMetrics(SM_CYCAPTION)};
  const ProgressLayout layout = layoutProgressWindow(extents, screen);

  // The null texts leave the three value labels empty until a state sets them; the bar gets an
  // empty title.
  const char* const childTexts[kProgressChildren] = {
      texts[kMessage], texts[kStateLabel], nullptr, texts[kCurrentFileLabel], nullptr, texts[kStepLabel], nullptr, ""};
  HWND children[kProgressChildren];
  for (int i = 0; i < kProgressChildren; ++i) {
    const ChildRect& r = layout.children[i];
    // The last child, id 8, is the progress bar; the seven others are static labels in the default
    // GUI font.
    const bool isBar = i == kProgressChildren - 1;
    children[i] = CreateWindowExA(0, isBar ? PROGRESS_CLASSA : "STATIC", childTexts[i], WS_CHILD | WS_VISIBLE, r.left,
                                  r.top, r.right - r.left, r.bottom - r.top, window,
                                  reinterpret_cast<HMENU>(INT_PTR(i + 1)), launcherInstance, nullptr);
    if (!isBar) SendMessageA(children[i], WM_SETFONT, WPARAM(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  }
  progress.window = window;
  // A release store, so that other threads can see through the atomic flag alone that the window
  // now exists.
  progressWindowExists.store(true, std::memory_order_release);
  progress.stateValue = children[2];
  progress.fileValue = children[4];
  progress.stepValue = children[6];
  progress.bar = children[7];
  SendMessageA(progress.bar, PBM_SETRANGE, 0, MAKELPARAM(0, kMaxProgress));
  SendMessageA(progress.bar, PBM_SETPOS, 0, 0);

  // Sizing and showing come last, once every child exists at its place in client coordinates.
  SetWindowPos(window, HWND_TOP, layout.x, layout.y, layout.width, layout.height, SWP_SHOWWINDOW);
  SetForegroundWindow(window);
  UpdateWindow(window);

  // The window and its labels hold their own copies of these.
  releaseTexts(kTitle, kMessage);
  releaseTexts(kStateLabel, kStepLabel);
  return true;
}

}  // namespace

HWND progressSetState(int state) {
  // Only the sequence's seven states have a text; anything else is ignored.
  if (state < 1 || state > 7) return progress.window;
  // Only state 1 may create a missing window; states 2..7 without a window return null and change
  // nothing. Example: state 3 shows texts[kState1 + 2], the text of state3.
  if (progress.window == nullptr && (state != 1 || !createWindow())) return nullptr;
  setText(progress.stateValue, progress.texts[kState1 + state - 1]);
  // A new state clears the file and step values and empties the bar.
  setText(progress.fileValue, "");
  setText(progress.stepValue, "");
  setBar(0);
  return progress.window;
}

HWND progressSetFile(const char* name) {
  if (progress.window == nullptr) return nullptr;
  setText(progress.fileValue, name);
  setBar(0);
  return progress.window;
}

HWND progressStepVerify() {
  if (progress.window == nullptr) return nullptr;
  setText(progress.stepValue, progress.texts[kStep1]);
  return progress.window;
}

HWND progressStepExtract(uint32_t perTenThousand) {
  if (progress.window == nullptr) return nullptr;
  // The step text is set only at 0, the start of an extraction; later calls move the bar alone.
  if (perTenThousand == 0) setText(progress.stepValue, progress.texts[kStep2]);
  setBar(int(perTenThousand));
  return progress.window;
}

HWND progressShow() {
  if (progress.window != nullptr) ShowWindow(progress.window, SW_SHOW);
  return progress.window;
}

HWND progressHide() {
  if (progress.window != nullptr) ShowWindow(progress.window, SW_HIDE);
  return progress.window;
}

// All fourteen slots are freed, though only the value texts are still held; the others are already
// null, and freeing null does nothing.
HWND progressDestroy() {
  if (progress.window == nullptr) return nullptr;
  DestroyWindow(progress.window);
  progress.window = nullptr;
  progressWindowExists.store(false, std::memory_order_release);
  progress.stateValue = progress.fileValue = progress.stepValue = progress.bar = nullptr;
  releaseAllTexts();
  HWND splash = splashWindow.load();
  // Gives focus back to the splash if it is still up.
  if (splash != nullptr) SetForegroundWindow(splash);
  return nullptr;
}
