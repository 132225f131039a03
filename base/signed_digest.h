#pragma once
// The signed digest block that an entry's signature covers: the 20-byte SHA-1
// of the whole file entry followed by the 16-byte signer identifier. Shared by
// the stub's verification and the packer's signing.
constexpr int kHashLength = 20;
constexpr int kSignerIdLength = 16;
constexpr int kSignedDigestLength = kHashLength + kSignerIdLength;
