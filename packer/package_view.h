#pragma once
// A finished package read back the way a person thinks of it: the setup
// program, its folders and files with their target paths, the splash, the
// texts and the trust material. Built on the package's records only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/exit_code_map.h"
#include "packer/file_io.h"
#include "packer/ini_text.h"

struct ViewEntry {
  std::string key;   // "QELDATA00000"
  std::string name;  // as stored: the package's code page
  std::optional<int32_t> directory;
  std::string target;  // directory path '\' name, or the name
  Bytes data;
  bool compressed = false;
  bool signedEntry = false;  // a signature record exists
  std::string problem;       // why the launcher could not write it; empty when it can
};

struct PackageView {
  std::optional<ViewEntry> setup;
  std::optional<std::string> arguments;
  bool passExitCode = false;
  // "qelExitCodeMap" when it is sound; a damaged one is a problem instead.
  std::optional<std::vector<ExitCodeMapping>> exitCodes;
  std::vector<std::string> directories;
  std::vector<ViewEntry> files;
  std::optional<ViewEntry> module;
  std::optional<Bytes> splash;
  std::optional<std::string> splashSaveAs;
  std::optional<IniValues> state, errmsg;
  std::optional<int32_t> checkAuthenticode;
  bool publicKey = false;
  std::optional<std::string> clientIdentity;
  // Records that the catalogue does not know, and records that do not decode.
  std::vector<std::string> otherRecords;
  std::vector<std::string> problems;
};

// PackError when the image is not a PE file with a readable resource tree.
PackageView readPackageView(const Bytes& image, const std::string& label);

// The human listing, and the same as JSON. Texts in the package's code page
// are shown as UTF-8 when `codepage` is given; otherwise bytes above 0x7F are
// shown as \xNN.
std::vector<std::string> describePackage(const PackageView& view, std::optional<int> codepage);
std::string describePackageJson(const PackageView& view, std::optional<int> codepage);

// Writes the package's content into `folder` (which must be new or empty):
// workspace/ as the launcher would fill it (setup program, folders, data
// files, module), splash.jpg, records/ for records outside the catalogue, and
// package.toml, a manifest that packs the same inputs again. PackError for a
// name the launcher would refuse or that leaves the folder, and for a
// non-ASCII name without `codepage`. Returns the number of files written.
size_t extractPackage(const PackageView& view, const std::string& folder, std::optional<int> codepage);
