#include "trust/module_guard.h"

#include <windows.h>

namespace {

// GCC's own jump buffer: five words, no unwinding on the way back, which is
// what leaving the exception dispatcher's frames needs.
struct RecoveryPoint {
  void* jump[5];
  DWORD thread;
  RecoveryPoint* outer;  // the guarded call this one runs inside, if any
};

// The innermost guarded call in progress; the filter ignores every other
// thread.
RecoveryPoint* volatile activePoint = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER outerFilter = nullptr;

// Reached only when no handler of the module (or of anyone else) took the
// exception, after every frame has declined it: the last stop before the
// process would end.
LONG WINAPI resumeAtRecoveryPoint(EXCEPTION_POINTERS* info) {
  RecoveryPoint* point = activePoint;
  if (point != nullptr && point->thread == GetCurrentThreadId()) {
    activePoint = point->outer;
    __builtin_longjmp(point->jump, 1);
  }
  return outerFilter != nullptr ? outerFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool runGuarded(void (*call)(void* context), void* context) {
  RecoveryPoint point;
  point.thread = GetCurrentThreadId();
  point.outer = activePoint;
  // The outermost call installs the filter, each time: a module's runtime may
  // have put in a filter of its own while it loaded.
  const bool outermost = point.outer == nullptr;
  if (outermost) outerFilter = SetUnhandledExceptionFilter(resumeAtRecoveryPoint);
  if (__builtin_setjmp(point.jump) != 0) {
    if (outermost) SetUnhandledExceptionFilter(outerFilter);
    return false;
  }
  activePoint = &point;
  call(context);
  activePoint = point.outer;
  if (outermost) SetUnhandledExceptionFilter(outerFilter);
  return true;
}
