#pragma once
// Calls into the crypto module run behind a guard: an exception that the
// module raises and does not handle itself (an access violation, a C++
// exception leaving a module built by another compiler) ends that call
// instead of the process, so that the step fails with its code and the run
// still cleans up. The call's frames are abandoned, not unwound: whatever the
// module held inside them stays held, and objects of a module that faulted are
// best not called again. Exceptions the module handles itself never reach the
// guard. Guarded calls may nest; the innermost one fails. One thread at a
// time (the worker).
#include <type_traits>

// False when the call was cut short by an exception.
bool runGuarded(void (*call)(void* context), void* context);

template <class Call>
bool guardedModuleCall(Call&& call) {
  using Target = std::remove_reference_t<Call>;
  return runGuarded([](void* context) { (*static_cast<Target*>(context))(); }, &call);
}
