#include "base/crypto_holders.h"

#include <windows.h>

#include "base/crypto_exports.h"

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

HashHolder createHashObject() {
  auto* create = moduleExport<CreateHash>(QEL_EXPORT_CREATE_HASH);
  return HashHolder::adopt(create != nullptr ? create(IHash::hashModeSha1, IHash::filterModeNone) : nullptr);
}

KeyHolder createKeyObject(const uint8_t* first, int32_t firstLength, const uint8_t* second, int32_t secondLength) {
  auto* create = moduleExport<CreateKey>(QEL_EXPORT_CREATE_KEY);
  return KeyHolder::adopt(create != nullptr ? create(first, firstLength, second, secondLength) : nullptr);
}

EncryptOutputHolder createEncryptOutputObject(const char* path) {
  auto* create = moduleExport<CreateOutput>(QEL_EXPORT_CREATE_OUTPUT);
  return EncryptOutputHolder::adopt(create != nullptr ? create(path) : nullptr);
}
