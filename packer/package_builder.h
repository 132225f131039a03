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
// signatures cover the generated entries, before any override. Warnings go to
// `warnings`, or to stderr when it is null.
std::vector<PackageRecord> buildPackageRecords(const Manifest& manifest, int level = kDefaultLevel,
                                               std::vector<std::string>* warnings = nullptr);

// The stub with the records as resources of type "QEL", name upper-cased,
// language 0. `stubPath` empty means the manifest's stub.
Bytes buildPackage(const Manifest& manifest, const std::string& stubPath = "", int level = kDefaultLevel,
                   std::vector<std::string>* warnings = nullptr);

struct BuildOptions {
  int level = kDefaultLevel;
  bool warningsAreErrors = false;
  bool testFixture = false;  // see loadManifest
  // Called once per warning, before anything is written.
  void (*warn)(const std::string& text) = nullptr;
};

struct BuildSummary {
  size_t dataFiles = 0, directories = 0, records = 0;
  uint64_t inputBytes = 0;  // setup program and data files
  uint64_t packageBytes = 0;
};

// Loads the manifest, builds, and replaces `outputPath` only on success.
// PackError when `outputPath` is one of the inputs (or inside a [[tree]]'s
// folder), and, with warningsAreErrors, when there was any warning.
BuildSummary buildPackageFile(const std::string& manifestPath, const std::string& outputPath,
                              const std::string& stubPath = "", const BuildOptions& options = {});

// "qelData00001" -> "QELDATA00001": only a to z change, as the launcher does.
std::string recordResourceName(const std::string& key);
