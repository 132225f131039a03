#include "trust/verification.h"

#include <direct.h>
#include <share.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/commands.h"
#include "base/crypto_holders.h"
#include "base/error_codes.h"
#include "base/module_guard.h"
#include "package/created_files.h"
#include "package/extract.h"
#include "package/record_keys.h"
#include "package/record_store.h"
#include "trust/client_params.h"
#include "trust/package_key_id.h"

namespace {

char* moduleFile = nullptr;

constexpr int kComponentLength = 128;

void deleteModuleFile() {
  deleteCreated(moduleFile, false);
  std::free(moduleFile);
  moduleFile = nullptr;
}

ErrorCode failAfterTeardown(ErrorCode code) {
  teardownVerification();
  return code;
}

// The module is loaded by full path so that the DLL search order never
// decides which file runs.
HMODULE loadModule(const char* relativePath) {
  char directory[MAX_PATH];
  char fullPath[MAX_PATH];
  if (_getcwd(directory, sizeof directory) == nullptr) return nullptr;
  const int n = std::snprintf(fullPath, sizeof fullPath, "%s\\%s", directory, relativePath);
  if (n <= 0 || size_t(n) >= sizeof fullPath) return nullptr;
  return LoadLibraryA(fullPath);
}

// Holder assignments call addRef and release in the module: guarded too.
void takeKey(const uint8_t* first, int32_t firstLength, const uint8_t* second, int32_t secondLength) {
  if (!guardedModuleCall([&] { keyHolder = createKeyObject(first, firstLength, second, secondLength); }))
    keyHolder.abandon();
}

// The first parameter file that opens with nobody else holding it, read
// whole up to the fields used. 0 or the error code.
ErrorCode readParameterFile(const ClientLocator& locator, uint8_t* file, size_t& size) {
  static const char* const kFamilies[] = {"ZORVIK", "ZORNEL"};
  for (const char* family : kFamilies) {
    char path[MAX_PATH];
    if (!parameterFilePath(locator, family, path, sizeof path)) continue;
    FILE* f = _fsopen(path, "rb", _SH_DENYRW);
    if (f == nullptr) continue;
    size = std::fread(file, 1, kParameterFileSize, f);
    std::fclose(f);
    return ERR_NONE;
  }
  return ERR_PARAM_FILE_OPEN;
}

// The key from the package itself.
ErrorCode keyFromPackage() {
  uint8_t record[kPublicKeyRecordSize];
  if (!readRecord(QEL_KEY_PUBLIC_KEY, record, sizeof record)) return ERR_PUBLIC_KEY;
  takeKey(record, kComponentLength, record + kComponentLength, kComponentLength);
  std::memcpy(signedDigestBlock + kHashLength, kPackageKeyIdentifier, kSignerIdLength);
  return ERR_NONE;
}

// The key of the installed client that "vkrInfo" names.
ErrorCode keyFromClient() {
  uint8_t record[kLocatorSize];
  if (!readRecord(QEL_KEY_CLIENT_LOCATOR, record, sizeof record)) return ERR_LOCATOR;
  ClientLocator locator;
  parseClientLocator(record, locator);

  auto* file = static_cast<uint8_t*>(std::calloc(1, kParameterFileSize));
  if (file == nullptr) return ERR_PARAM_FILE_OPEN;
  size_t size = 0;
  ErrorCode result = readParameterFile(locator, file, size);
  if (result == ERR_NONE) {
    ClientKey key;
    if (matchParameterFile(locator, file, size, key)) {
      takeKey(key.first.bytes, key.first.length, key.second.bytes, key.second.length);
      std::memcpy(signedDigestBlock + kHashLength, key.signerId, kSignerIdLength);
    } else {
      result = ERR_PARAM_FILE_MISMATCH;
    }
  }
  std::free(file);
  return result;
}

// Anything that says the package is meant to be checked or encrypted: then a
// missing or damaged module must stop the run instead of installing
// unprotected. Presence counts, damaged or not.
bool carriesTrustMaterial() {
  return recordExists(QEL_KEY_CRYPTO_MODULE) || recordExists(QEL_KEY_PUBLIC_KEY) ||
         recordExists(QEL_KEY_CLIENT_LOCATOR) || anyRecordKeyEndsWith(QEL_KEY_SIGNATURE_SUFFIX);
}

}  // namespace

ErrorCode setupVerification(HWND ownerWindow) {
  moduleFile = extractFileEntry(QEL_KEY_CRYPTO_MODULE, ownerWindow);
  if (moduleFile == nullptr) return carriesTrustMaterial() ? ERR_SIGNATURE_NO_MODULE : ERR_NONE;

  sendCommand(ownerWindow, CMD_SET_STATE, 3);
  cryptoModule = loadModule(moduleFile);
  // Held unchanged from its writing until the loader has mapped it.
  releaseHeldFile(moduleFile);
  if (cryptoModule == nullptr) {
    deleteModuleFile();
    return ERR_MODULE_LOAD;
  }
  sendCommand(ownerWindow, CMD_SET_STATE, 4);

  const ErrorCode keyResult = recordSize(QEL_KEY_PUBLIC_KEY) != 0 ? keyFromPackage() : keyFromClient();
  if (keyResult != ERR_NONE) return failAfterTeardown(keyResult);
  if (!keyHolder.isSet()) return failAfterTeardown(ERR_NO_KEY);

  if (!guardedModuleCall([] { hashHolder = createHashObject(); })) hashHolder.abandon();
  if (hashHolder.get() == nullptr) return failAfterTeardown(ERR_NO_HASH);
  return ERR_NONE;
}

void teardownVerification() {
  if (cryptoModule == nullptr) return;
  // The objects live in the module: release them while its code is mapped.
  clearGuarded(hashHolder);
  clearGuarded(keyHolder);
  FreeLibrary(cryptoModule);
  cryptoModule = nullptr;
  deleteModuleFile();
}
