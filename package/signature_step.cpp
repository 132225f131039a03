#include "package/signature_step.h"

#include <cstdio>
#include <cstdlib>

#include "base/commands.h"
#include "base/crypto_holders.h"
#include "base/module_guard.h"
#include "package/record_keys.h"
#include "package/record_store.h"

namespace {

// Feeds the whole entry to the hash, one chunk at a time.
bool hashEntry(IHash* hash, ChunkSource entry, void* entryContext, int32_t size) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(size_t(size < kChunkSize ? size : kChunkSize)));
  if (buffer == nullptr) return false;
  bool fed = true;
  for (int32_t done = 0; fed && done < size;) {
    const int32_t chunk = size - done < kChunkSize ? size - done : kChunkSize;
    fed = entry(entryContext, buffer, chunk) && hash->update(buffer, chunk);
    done += chunk;
  }
  std::free(buffer);
  return fed;
}

bool signatureMatches(const uint8_t* signature, int32_t signatureLength, ChunkSource entry, void* entryContext,
                      int32_t size) {
  IHash* hash = hashHolder.get();
  if (hash == nullptr || !hash->init()) return false;
  if (!hashEntry(hash, entry, entryContext, size)) {
    hash->final(nullptr);
    return false;
  }
  if (!hash->final(signedDigestBlock)) return false;
  IPublicRSAKey2* key = keyHolder.get();
  return keyHolder.isSet() && key != nullptr &&
         key->verify(signature, signatureLength, signedDigestBlock, kSignedDigestLength);
}

}  // namespace

bool verifyEntrySignature(const char* key, ChunkSource entry, void* entryContext, int32_t size, HWND ownerWindow) {
  char signatureKey[64];
  const int n = std::snprintf(signatureKey, sizeof signatureKey, "%s%s", key, QEL_KEY_SIGNATURE_SUFFIX);
  if (n <= 0 || size_t(n) >= sizeof signatureKey) return false;

  sendCommand(ownerWindow, CMD_STEP_VERIFY);
  // With a module and a key loaded, an entry without a usable signature record
  // (absent, empty, or damaged so that its header does not fit) is refused: a
  // stripped or broken signature must not turn into an unverified install.
  const int32_t signatureLength = recordSize(signatureKey);
  if (signatureLength <= 0) return false;

  auto* signature = static_cast<uint8_t*>(std::malloc(size_t(signatureLength)));
  if (signature == nullptr) return false;
  // A module that faults while checking refuses the entry.
  bool verified = readRecord(signatureKey, signature, signatureLength);
  if (verified &&
      !guardedModuleCall([&] { verified = signatureMatches(signature, signatureLength, entry, entryContext, size); }))
    verified = false;
  std::free(signature);
  return verified;
}
