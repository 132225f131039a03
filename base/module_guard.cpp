#include "base/module_guard.h"

#include <windows.h>

namespace {

// GCC's own jump buffer: five words, no unwinding on the way back, which is
// what leaving the exception dispatcher's frames needs.
struct RecoveryPoint {
  void* jump[5];
  DWORD thread;
  RecoveryPoint* outer;  // the guarded call this one runs inside, if any
  void* handlerChain;    // i686: the head of the thread's SEH frame list
};

// The innermost guarded call in progress; the filter ignores every other
// thread.
RecoveryPoint* volatile activePoint = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER outerFilter = nullptr;

// On i686 the thread's exception handlers are a list of records on the stack
// (fs:[0]); the jump back leaves the dispatcher's and the module's records
// below the stack pointer, so the head is put back by hand.
void* handlerChainHead() {
  void* head = nullptr;
#if defined(__i386__)
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
#endif
  return head;
}

void restoreHandlerChain([[maybe_unused]] void* head) {
#if defined(__i386__)
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
#endif
}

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
  point.handlerChain = handlerChainHead();
  // The outermost call installs the filter, each time: a module's runtime may
  // have put in a filter of its own while it loaded.
  const bool outermost = point.outer == nullptr;
  if (outermost) outerFilter = SetUnhandledExceptionFilter(resumeAtRecoveryPoint);
  if (__builtin_setjmp(point.jump) != 0) {
    restoreHandlerChain(point.handlerChain);
    if (outermost) SetUnhandledExceptionFilter(outerFilter);
    return false;
  }
  activePoint = &point;
  call(context);
  activePoint = point.outer;
  if (outermost) SetUnhandledExceptionFilter(outerFilter);
  return true;
}
