// The installed-client locator ("vkrInfo", 227 bytes) and the client
// parameter file it leads to. Input: the locator record's resource (header
// and payload, read into 227 bytes as the stub does), then the parameter
// file's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/record_format.h"
#include "package/record_keys.h"
#include "trust/client_params.h"

namespace {

void checkText(const char* text, size_t capacity) {
  if (std::memchr(text, '\0', capacity + 1) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The locator resource: its header says how long it is.
  const size_t resourceSize =
      size >= kRecordHeaderSize ? std::min<size_t>(size, kRecordHeaderSize + kLocatorSize) : size;
  uint8_t record[kLocatorSize];
  std::memset(record, 0xEE, sizeof record);
  if (!decodeRecord(data, resourceSize, record, kLocatorSize)) return 0;

  ClientLocator locator;
  parseClientLocator(record, locator);
  checkText(locator.identity, kLocatorIdentityLength);
  checkText(locator.keyId, kLocatorKeyIdLength);
  checkText(locator.directory, kLocatorDirectoryLength);
  checkText(locator.fileCode, kLocatorFileCodeLength);
  char path[260];
  for (const char* family : {"ZORVIK", "ZORNEL"})
    if (parameterFilePath(locator, family, path, sizeof path) && std::strlen(path) >= sizeof path) std::abort();

  // The rest is the parameter file, at its exact size.
  const std::vector<uint8_t> file(data + resourceSize, data + size);
  ClientKey key;
  if (!matchParameterFile(locator, file.data(), file.size(), key)) return 0;
  for (const KeyComponent& c : {key.first, key.second}) {
    if (c.length < 1 || c.length > kComponentCapacity || c.bytes[0] == 0) std::abort();
    if (c.bytes < file.data() || c.bytes + c.length > file.data() + file.size()) std::abort();
  }
  return 0;
}
