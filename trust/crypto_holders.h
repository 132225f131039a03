#pragma once
// The launcher's side of the crypto module: the process-wide holders, the
// signed digest block and the factories looked up in the loaded module.
#include <cstdint>

#include "trust/crypto_module.h"

// Worker thread only. Both holders release what they still hold at exit.
extern HashHolder hashHolder;
extern KeyHolder keyHolder;
// 20-byte entry hash, then the 16-byte signer identifier.
extern uint8_t signedDigestBlock[kSignedDigestLength];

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
