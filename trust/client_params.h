#pragma once
// The installed-client locator ("vkrInfo") and the client parameter file it
// leads to: parsing and the agreement rules. No Win32 here.
#include <cstddef>
#include <cstdint>

#include "trust/client_format.h"

struct ClientLocator {
  char identity[kLocatorIdentityLength + 1];
  char keyId[kLocatorKeyIdLength + 1];
  char directory[kLocatorDirectoryLength + 1];  // trailing blanks removed
  char fileCode[kLocatorFileCodeLength + 1];
};

// From the 227 bytes of the record (zero-padded by the reader).
void parseClientLocator(const uint8_t* record, ClientLocator& out);

// directory + "\<family>\DAT\S" + file code + ".PAR" into out; false when it
// does not fit.
bool parameterFilePath(const ClientLocator& locator, const char* family, char* out, size_t capacity);

// 8 bytes as 16 uppercase hexadecimal digits, high nibble first; no NUL.
void formatKeyIdentifier(const uint8_t* id, char* out);

struct KeyComponent {
  const uint8_t* bytes;
  int32_t length;
};

// A component of bitLength bits stored in the 512 bytes at `bytes`: valid when
// bitLength / 8 is 1 to 512 and not all of those bytes are zero. Leading zero
// bytes are skipped.
bool keyComponent(int32_t bitLength, const uint8_t* bytes, KeyComponent& out);

// What a matching parameter file yields: the key components in the order the
// factory takes them, and the signer identifier.
struct ClientKey {
  KeyComponent first;   // component B
  KeyComponent second;  // component A
  char signerId[kLocatorKeyIdLength];
};

// Checks a parameter file (its first `size` bytes in `file`) against the
// locator. True with `out` pointing into `file` when identity, key identifier
// and both components agree.
bool matchParameterFile(const ClientLocator& locator, const uint8_t* file, size_t size, ClientKey& out);
