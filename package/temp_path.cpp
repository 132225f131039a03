#include "package/temp_path.h"

#include <windows.h>

#include <cstring>

namespace {

// True when the ANSI code page holds every character of `wide`: a lossy
// conversion would name another folder, or none.
bool toAnsiFaithfully(const WCHAR* wide, char* out, size_t capacity) {
  BOOL lossy = FALSE;
  // A UTF-8 code page converts everything, and refuses the lossy flag.
  BOOL* lossyFlag = GetACP() == CP_UTF8 ? nullptr : &lossy;
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(CP_ACP, flags, wide, -1, out, int(capacity), nullptr, lossyFlag);
  return n > 0 && !lossy;
}

bool usable(const WCHAR* wide, char* out, size_t capacity) {
  return toAnsiFaithfully(wide, out, capacity) && std::strlen(out) <= size_t(kMaxTempPathLength);
}

}  // namespace

bool tempPathForRun(char* out, size_t capacity) {
  // Room for a long TEMP whose short form still fits.
  constexpr DWORD kWide = 1024;
  WCHAR wide[kWide];
  const DWORD n = GetTempPathW(kWide, wide);
  if (n == 0 || n >= kWide) return false;
  if (usable(wide, out, capacity)) return true;
  WCHAR shortForm[kWide];
  const DWORD s = GetShortPathNameW(wide, shortForm, kWide);
  return s != 0 && s < kWide && usable(shortForm, out, capacity);
}
