#pragma once
// Reads a finished package back: its records, and the offline check of its
// entry signatures.
#include <optional>
#include <string>
#include <vector>

#include "packer/file_io.h"

struct StoredRecord {
  std::string key;  // the resource name, upper case
  Bytes resource;
};

// The "QEL" resources of the image, sorted by key.
std::vector<StoredRecord> readPackageRecords(const Bytes& image, const std::string& label);

// "KEY uncompressedSize compressedSize" per record, sorted by key.
std::vector<std::string> inspectLines(const Bytes& image, const std::string& label);

struct EntryCheck {
  std::string key;
  enum Outcome { Passed, Failed, Unsigned, Unreadable } outcome;
};

// Every file entry that the launcher verifies ("qelExecutable" and the data
// entries up to "qelDataCount"), and every signature record whose entry is
// missing (Unreadable). `publicKeyPem` empty: the key the package carries
// ("publicKey"); PackError when it carries none.
std::vector<EntryCheck> verifyPackage(const Bytes& image, const std::string& label, const std::string& publicKeyPem,
                                      const std::string& signerId);

// The package's "publicKey" payload, or nothing.
std::optional<Bytes> packagePublicKey(const Bytes& image, const std::string& label);

const char* outcomeText(EntryCheck::Outcome outcome);
