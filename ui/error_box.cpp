/*
 * Shows the package's error text for a failure code in a modal box. lookupErrorText fetches the
 * code's own entry from the text record, falling back to the general one, and showErrorBox adds a
 * tag with the code after making sure the splash exists.
 */
#include "ui/error_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/process_state.h"
#include "package/ini_text_record.h"
#include "package/record_keys.h"
#include "ui/progress_window.h"
#include "ui/splash.h"

namespace {

constexpr int32_t kLargestCodeWithText = 9999999;  // seven digits in the tag

char* copyOrNull(const char* value) { return value[0] == '\0' ? nullptr : _strdup(value); }

}  // namespace

char* lookupErrorText(int32_t code) {
  if (code < 1 || code > kLargestCodeWithText) return nullptr;
  IniTextRecord record;
  if (!record.open(QEL_KEY_ERROR_TEXTS)) return nullptr;
  char key[32];
  // Code 42 gives the key errmsg_0000042.
  std::snprintf(key, sizeof key, "errmsg_%07d", int(code));
  char* text = copyOrNull(record.getValue("errmsg", key));
  if (text == nullptr) text = copyOrNull(record.getValue("errmsg", "errmsg_general"));
  record.close();
  return text;
}

void showErrorBox(HWND ownerWindow, ErrorCode code) {
  if (code == 0) return;
  char* text = lookupErrorText(code);
  if (text == nullptr) return;
  // The 32 extra bytes cover the newline, the tag with its seven digits and the terminator.
  const size_t size = std::strlen(text) + 32;
  char* message = static_cast<char*>(std::malloc(size));
  if (message != nullptr) {
    std::snprintf(message, size, "%s\n[qelStub:%07d]", text, int(code));
    if (splashWindow.load() == nullptr) splashShow(ownerWindow);
    MessageBeep(0xFFFFFFFF);
    MessageBoxA(progressShow(), message, nullptr, MB_ICONERROR | MB_OK);
    std::free(message);
  }
  std::free(text);
}
