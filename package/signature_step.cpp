#include "package/signature_step.h"

#include <cstdio>
#include <cstdlib>

#include "base/commands.h"
#include "base/crypto_holders.h"
#include "package/record_keys.h"
#include "package/record_store.h"

namespace {

bool signatureMatches(const uint8_t* signature, int32_t signatureLength, const uint8_t* entry, int32_t size) {
  IHash* hash = hashHolder.get();
  if (hash == nullptr || !hash->init()) return false;
  if (!hash->update(entry, size)) {
    hash->final(nullptr);
    return false;
  }
  if (!hash->final(signedDigestBlock)) return false;
  IPublicRSAKey2* key = keyHolder.get();
  return keyHolder.isSet() && key != nullptr &&
         key->verify(signature, signatureLength, signedDigestBlock, kSignedDigestLength);
}

}  // namespace

bool verifyEntrySignature(const char* key, const uint8_t* entry, int32_t size, HWND ownerWindow) {
  char signatureKey[64];
  const int n = std::snprintf(signatureKey, sizeof signatureKey, "%s%s", key, QEL_KEY_SIGNATURE_SUFFIX);
  if (n <= 0 || size_t(n) >= sizeof signatureKey) return false;

  const int32_t signatureLength = recordSize(signatureKey);
  if (signatureLength <= 0) return true;
  sendCommand(ownerWindow, CMD_STEP_VERIFY);

  auto* signature = static_cast<uint8_t*>(std::malloc(size_t(signatureLength)));
  if (signature == nullptr) return false;
  const bool verified =
      readRecord(signatureKey, signature, signatureLength) && signatureMatches(signature, signatureLength, entry, size);
  std::free(signature);
  return verified;
}
