#pragma once
// Turns a checked manifest into package records and writes them into a copy
// of the stub.
#include <string>
#include <vector>

#include "packer/file_io.h"
#include "packer/manifest.h"
#include "packer/record_encoder.h"

struct PackageRecord {
  std::string key;  // as the manifest or the catalogue spells it
  Bytes resource;   // header and payload: exactly the resource's bytes
};

// The 227-byte "vkrInfo" record, NUL-padded fields.
Bytes buildClientLocator(const ClientLocatorItem& client);

// Every record of the package, generated records first, then the [[record]]
// items (an `override` item takes the place of the generated one). Entry
// signatures cover the generated entries, before any override.
std::vector<PackageRecord> buildPackageRecords(const Manifest& manifest, int level = kDefaultLevel);

// The stub with the records as resources of type "QEL", name upper-cased,
// language 0. `stubPath` empty means the manifest's stub.
Bytes buildPackage(const Manifest& manifest, const std::string& stubPath = "", int level = kDefaultLevel);

// Loads the manifest, builds, and replaces `outputPath` only on success.
void buildPackageFile(const std::string& manifestPath, const std::string& outputPath, const std::string& stubPath = "",
                      int level = kDefaultLevel);

// "qelData00001" -> "QELDATA00001": only a to z change, as the launcher does.
std::string recordResourceName(const std::string& key);
