#pragma once
// Turns a checked manifest into package records and writes them into a copy
// of the stub.
#include <string>
#include <vector>

#include "packer/file_io.h"
#include "packer/manifest.h"
#include "packer/record_encoder.h"

// The 227-byte "vkrInfo" record, NUL-padded fields.
Bytes buildClientLocator(const ClientLocatorItem& client);

constexpr uint64_t kDefaultInFlightLimit = 256ull << 20;

struct BuildOptions {
  int level = kDefaultLevel;
  bool warningsAreErrors = false;
  bool testFixture = false;  // see loadManifest
  // Called once per warning, before anything is written.
  void (*warn)(const std::string& text) = nullptr;
  // Workers that encode records; 0 = one per core. The package's bytes are
  // the same for every count.
  unsigned threads = 0;
  // Payload bytes read and being encoded at once; a larger record goes alone.
  uint64_t inFlightLimit = kDefaultInFlightLimit;
  // See cutsIntoPieces: the bytes depend on it; tests make it small.
  size_t parserPieceSize = kParserPieceSize;
};

struct BuildSummary {
  size_t dataFiles = 0, directories = 0, records = 0;
  uint64_t inputBytes = 0;  // setup program and data files
  uint64_t packageBytes = 0;
};

// Loads the manifest, builds, and replaces `outputPath` only on success.
// Records are read and encoded a few at a time into "<output>.qelpack-spill",
// the package written to "<output>.qelpack-tmp" and renamed; both go on
// failure. The generated records come first, then the [[record]] items (an
// `override` item takes the place of the generated one); entry signatures
// cover the generated entries, before any override.
// PackError when `outputPath` is one of the inputs (or inside a [[tree]]'s
// folder), and, with warningsAreErrors, when there was any warning.
BuildSummary buildPackageFile(const std::string& manifestPath, const std::string& outputPath,
                              const std::string& stubPath = "", const BuildOptions& options = {});

// "qelData00001" -> "QELDATA00001": only a to z change, as the launcher does.
std::string recordResourceName(const std::string& key);
