#include "base/crypto_holders.h"

#include <windows.h>

#include "base/crypto_exports.h"
#include "base/module_guard.h"

// Defined in this order so that the runtime registers the hash holder's
// release with atexit before the key holder's.
HashHolder hashHolder;
KeyHolder keyHolder;
uint8_t signedDigestBlock[kSignedDigestLength] = {};

namespace {

template <class Function>
Function* moduleExport(const char* name) {
  if (cryptoModule == nullptr) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(cryptoModule, name)));
}

using CreateHash = IHash*(IHash::hashMode, IHash::filterMode);
using CreateKey = IPublicRSAKey2*(const uint8_t*, int32_t, const uint8_t*, int32_t);
using CreateOutput = IEncryptOutput*(const char*);

}  // namespace

// A factory that faults gives no object, like one that returns null.
HashHolder createHashObject() {
  auto* create = moduleExport<CreateHash>(QEL_EXPORT_CREATE_HASH);
  IHash* object = nullptr;
  if (create != nullptr && !guardedModuleCall([&] { object = create(IHash::hashModeSha1, IHash::filterModeNone); }))
    object = nullptr;
  return HashHolder::adopt(object);
}

KeyHolder createKeyObject(const uint8_t* first, int32_t firstLength, const uint8_t* second, int32_t secondLength) {
  auto* create = moduleExport<CreateKey>(QEL_EXPORT_CREATE_KEY);
  IPublicRSAKey2* object = nullptr;
  if (create != nullptr && !guardedModuleCall([&] { object = create(first, firstLength, second, secondLength); }))
    object = nullptr;
  // Adopting adds a reference: a call into the module as well.
  KeyHolder holder;
  if (!guardedModuleCall([&] { holder = KeyHolder::adopt(object); })) holder.abandon();
  return holder;
}

EncryptOutputHolder createEncryptOutputObject(const char* path) {
  auto* create = moduleExport<CreateOutput>(QEL_EXPORT_CREATE_OUTPUT);
  IEncryptOutput* object = nullptr;
  if (create != nullptr && !guardedModuleCall([&] { object = create(path); })) object = nullptr;
  return EncryptOutputHolder::adopt(object);
}

void clearGuarded(HashHolder& holder) {
  if (!guardedModuleCall([&] { holder.clear(); })) holder.abandon();
}

void clearGuarded(KeyHolder& holder) {
  if (!guardedModuleCall([&] { holder.clear(); })) holder.abandon();
}

void clearGuarded(EncryptOutputHolder& holder) {
  if (!guardedModuleCall([&] { holder.clear(); })) holder.abandon();
}
