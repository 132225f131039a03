#pragma once
// The factories of the loaded crypto module's objects. The holders they fill
// are process-wide state (base/process_state.h).
#include <cstdint>

#include "base/process_state.h"

// Each returns an empty holder when the module lacks the export, the factory
// gives null or the factory faults (calls into the module run guarded).
HashHolder createHashObject();
KeyHolder createKeyObject(const uint8_t* first, int32_t firstLength, const uint8_t* second, int32_t secondLength);
EncryptOutputHolder createEncryptOutputObject(const char* path);

// Empties a holder through guarded releases; when a release faults, the
// references are dropped without another call into the module.
void clearGuarded(HashHolder& holder);
void clearGuarded(KeyHolder& holder);
void clearGuarded(EncryptOutputHolder& holder);
