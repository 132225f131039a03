#pragma once
// The factories of the loaded crypto module's objects. The holders they fill
// are process-wide state (base/process_state.h).
#include <cstdint>

#include "base/process_state.h"

// Each returns an empty holder when the module lacks the export or the
// factory gives null.
HashHolder createHashObject();
KeyHolder createKeyObject(const uint8_t* first, int32_t firstLength, const uint8_t* second, int32_t secondLength);
EncryptOutputHolder createEncryptOutputObject(const char* path);
