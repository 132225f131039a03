#include "package/signature_step.h"

#include <cstdio>
#include <cstdlib>

#include "base/commands.h"
#include "base/crypto_holders.h"
#include "base/module_guard.h"
#include "package/chunk_prefetch.h"
#include "package/record_keys.h"
#include "package/record_store.h"

namespace {

// Every call into the module is guarded on its own, never a loop around
// them: a guard abandons the frames of a call that faults, and the reader
// that inflates the entry ahead must not be left running on one of them.
enum class Fed { all, refused, faulted };

// Feeds the whole entry to the hash, one chunk at a time, the next chunks
// inflated while the module hashes this one.
Fed hashEntry(IHash* hash, ChunkSource entry, void* entryContext, int32_t size) {
  ChunkPrefetch data(entry, entryContext, size);
  if (size > 0 && !data.ready()) return Fed::refused;
  for (int32_t done = 0; done < size;) {
    int32_t chunk = 0;
    const uint8_t* bytes = data.next(chunk);
    if (bytes == nullptr) return Fed::refused;
    bool taken = false;
    if (!guardedModuleCall([&] { taken = hash->update(bytes, chunk); })) return Fed::faulted;
    if (!taken) return Fed::refused;
    done += chunk;
  }
  return Fed::all;
}

// A module that faults anywhere refuses the entry, and is not called again
// for it.
bool signatureMatches(const uint8_t* signature, int32_t signatureLength, ChunkSource entry, void* entryContext,
                      int32_t size) {
  IHash* hash = hashHolder.get();
  bool ok = false;
  if (hash == nullptr || !guardedModuleCall([&] { ok = hash->init(); }) || !ok) return false;
  const Fed fed = hashEntry(hash, entry, entryContext, size);
  if (fed == Fed::faulted) return false;
  if (fed == Fed::refused) {
    guardedModuleCall([&] { hash->final(nullptr); });
    return false;
  }
  if (!guardedModuleCall([&] { ok = hash->final(signedDigestBlock); }) || !ok) return false;
  IPublicRSAKey2* key = keyHolder.get();
  return keyHolder.isSet() && key != nullptr && guardedModuleCall([&] {
           ok = key->verify(signature, signatureLength, signedDigestBlock, kSignedDigestLength);
         }) &&
         ok;
}

}  // namespace

bool verifyEntrySignature(const char* key, ChunkSource entry, void* entryContext, int32_t size, HWND ownerWindow) {
  char signatureKey[64];
  const int n = std::snprintf(signatureKey, sizeof signatureKey, "%s%s", key, QEL_KEY_SIGNATURE_SUFFIX);
  if (n <= 0 || size_t(n) >= sizeof signatureKey) return false;

  sendProgress(ownerWindow, CMD_STEP_VERIFY);
  // With a module and a key loaded, an entry without a usable signature record
  // (absent, empty, or damaged so that its header does not fit) is refused: a
  // stripped or broken signature must not turn into an unverified install.
  const int32_t signatureLength = recordSize(signatureKey);
  if (signatureLength <= 0) return false;

  auto* signature = static_cast<uint8_t*>(std::malloc(size_t(signatureLength)));
  if (signature == nullptr) return false;
  const bool verified = readRecord(signatureKey, signature, signatureLength) &&
                        signatureMatches(signature, signatureLength, entry, entryContext, size);
  std::free(signature);
  return verified;
}
