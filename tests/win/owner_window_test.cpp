// The owner window's side of the command channel: which WM_COMMAND messages
// reach the splash and the progress window, and the finish path.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/launcher.h"
#include "base/commands.h"
#include "base/process_state.h"
#include "ui/progress_window.h"

namespace {

HWND makeLauncherOwner() {
  launcherInstance = GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ownerWindowProc;
  windowClass.hInstance = launcherInstance;
  windowClass.lpszClassName = "qelStubSplash";
  splashClassAtom = RegisterClassExA(&windowClass);
  // Registered by an earlier test of this program: its atom serves.
  if (splashClassAtom == 0) splashClassAtom = ATOM(GetClassInfoExA(launcherInstance, "qelStubSplash", &windowClass));
  return CreateWindowExA(WS_EX_TOOLWINDOW, MAKEINTATOM(splashClassAtom), "qelStub", WS_POPUP, 0, 0, 0, 0, nullptr,
                         nullptr, launcherInstance, nullptr);
}

LRESULT command(HWND owner, WORD code, WORD high, LPARAM lParam) {
  return SendMessageA(owner, WM_COMMAND, MAKEWPARAM(code, high), lParam);
}

// The finish path for 0: no box, both windows gone, WM_QUIT carries the code.
void expectFinishEndsTheRunWithZero(HWND owner, HWND progress) {
  command(owner, CMD_FINISH, 0, 0);
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(progress));
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
}

TEST(OwnerWindow, OnlyCommandsWithAHighWordOfZeroReachTheUserInterface) {
  HWND owner = makeLauncherOwner();
  ASSERT_NE(owner, nullptr);

  // A control notification that happens to carry 101, a silent show, and
  // codes between the commands: no splash, no progress window.
  EXPECT_EQ(command(owner, CMD_SHOW_SPLASH, 1, 0), 0);
  EXPECT_EQ(command(owner, CMD_SHOW_SPLASH, 0, 1), 0);
  for (WORD code : {WORD(107), WORD(150), WORD(198)}) command(owner, code, 0, 1);
  command(owner, CMD_SET_STATE, 1, 1);
  EXPECT_EQ(splashWindow.load(), nullptr);
  EXPECT_FALSE(IsWindowVisible(owner));
  EXPECT_EQ(progressShow(), nullptr);

  command(owner, CMD_SET_STATE, 0, 1);
  HWND progress = progressShow();
  ASSERT_NE(progress, nullptr);
  command(owner, CMD_SHOW_SPLASH, 0, 0);
  EXPECT_EQ(splashWindow.load(), owner);
  EXPECT_TRUE(IsWindowVisible(owner));
  command(owner, CMD_HIDE_SPLASH, 0, 0);
  EXPECT_EQ(splashWindow.load(), nullptr);
  EXPECT_FALSE(IsWindowVisible(owner));
  EXPECT_FALSE(IsWindowVisible(progress));

  expectFinishEndsTheRunWithZero(owner, progress);
}

// Close requests as Alt+F4, taskkill or a deployment tool make them, sent and
// posted: the run's windows outlive them all, and the finish path still ends
// the message loop with the run's code.
TEST(OwnerWindow, CloseRequestsLeaveTheWindowsToTheRun) {
  HWND owner = makeLauncherOwner();
  ASSERT_NE(owner, nullptr);
  command(owner, CMD_SET_STATE, 0, 1);
  command(owner, CMD_SHOW_SPLASH, 0, 0);
  HWND progress = progressShow();
  ASSERT_NE(progress, nullptr);
  ASSERT_EQ(splashWindow.load(), owner);

  struct Case {
    const char* what;
    HWND window;
    UINT message;
    WPARAM wParam;
  };
  const Case cases[] = {
      {"WM_CLOSE to the splash", owner, WM_CLOSE, 0},
      {"WM_CLOSE to the progress window", progress, WM_CLOSE, 0},
      {"Alt+F4 on the splash", owner, WM_SYSCOMMAND, SC_CLOSE},
      {"Alt+F4 on the progress window", progress, WM_SYSCOMMAND, SC_CLOSE},
  };
  for (const Case& c : cases) {
    SendMessageA(c.window, c.message, c.wParam, 0);
    PostMessageA(c.window, c.message, c.wParam, 0);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    EXPECT_TRUE(IsWindow(owner)) << c.what;
    EXPECT_TRUE(IsWindow(progress)) << c.what;
    EXPECT_EQ(splashWindow.load(), owner) << c.what;
  }

  expectFinishEndsTheRunWithZero(owner, progress);
}

}  // namespace
