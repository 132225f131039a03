#pragma once
// The signer identifier of packages whose key travels in the package itself
// ("publicKey"). The packer signs with it and the launcher verifies with it.
constexpr char kPackageKeyIdentifier[17] = "QELSTUB-PKGKEY01";
static_assert(sizeof(kPackageKeyIdentifier) == 17, "16 ASCII characters");
