#pragma once
// Field layout of the installed-client locator (record "vkrInfo") and of the
// client parameter file: the one place the stub, the packer and the tests
// (tests/tools/client_format.py reads this file) take the offsets from.
// Plain `constexpr int kName = expression;` lines only, for that reader.

// Locator: four texts, each ending at its first NUL or at its field's end.
constexpr int kLocatorIdentityOffset = 0;
constexpr int kLocatorIdentityLength = 80;
constexpr int kLocatorKeyIdOffset = 80;
constexpr int kLocatorKeyIdLength = 16;
constexpr int kLocatorDirectoryOffset = 96;
constexpr int kLocatorDirectoryLength = 128;
constexpr int kLocatorFileCodeOffset = 224;
constexpr int kLocatorFileCodeLength = 3;
constexpr int kLocatorSize = kLocatorFileCodeOffset + kLocatorFileCodeLength;

// Parameter file: identity text, raw key identifier, then two key components,
// each a signed 32-bit bit length followed by its bytes.
constexpr int kParamIdentityOffset = 64;
constexpr int kParamIdentityLength = 80;
constexpr int kParamKeyIdOffset = 240;
constexpr int kParamKeyIdLength = 8;
constexpr int kComponentCapacity = 512;
constexpr int kComponentAOffset = 2560;
constexpr int kComponentBOffset = kComponentAOffset + 4 + kComponentCapacity;
// Only this much of a parameter file is read; a shorter file cannot hold both
// key components.
constexpr int kParameterFileSize = kComponentBOffset + 4 + kComponentCapacity;
