#pragma once
// The package author's manifest (TOML), checked and resolved: every path is
// made relative to the manifest's folder and every item remembers where it
// came from, so a later failure can name the file and the entry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/exit_code_map.h"
#include "packer/file_io.h"
#include "packer/ini_text.h"
#include "packer/record_encoder.h"

// A file that becomes a file entry.
struct EntrySource {
  std::string path;  // resolved against the manifest's folder
  std::string name;  // the entry's name; the source's base name by default
  std::optional<int32_t> directory;
  Compression compression = Compression::Auto;
  std::string where;  // "pkg.toml:12: [[file]] 0"
};

struct DirectoryItem {
  std::string path;
  std::string where;
};

// A text that goes into the package, for the code page pass: where it came
// from and which key.
struct TextOrigin {
  std::string where;
  std::string key;
};

struct ClientLocatorItem {
  std::string identity, keyId, directory, fileCode;
  std::string where;
};

// A [[record]]: written as given.
struct RecordItem {
  std::string key;
  Bytes bytes;       // text, hex or int payloads
  std::string file;  // or a file's bytes, read at build time
  bool fromFile = false;
  Compression compression = Compression::Auto;
  bool raw = false;       // the bytes are the whole resource, header included
  bool replaces = false;  // `override`: replaces a generated record
  std::string where;
};

struct Manifest {
  std::string path;  // the manifest file itself, as given
  std::string stub;
  std::string stubWhere;
  Compression compression = Compression::Auto;
  std::optional<int> codepage;  // texts and names are converted to it

  std::optional<EntrySource> setup;
  std::optional<std::string> arguments;
  std::string setupWhere;
  bool passExitCode = false;
  std::vector<ExitCodeMapping> exitCodes;  // [setup.exit_codes], as written
  std::vector<DirectoryItem> directories;
  std::vector<EntrySource> files;  // [[file]]s, then the files of each [[tree]]

  std::optional<EntrySource> splash;  // name unused
  std::optional<std::string> splashSaveAs;
  std::string splashSaveAsWhere;

  std::optional<IniValues> state;
  std::optional<IniValues> errmsg;
  std::vector<TextOrigin> stateOrigins, errmsgOrigins;  // one per value
  std::optional<int32_t> checkAuthenticode;
  // The requestedExecutionLevel of the package's application manifest, which
  // then replaces the stub's own ("asInvoker").
  std::optional<std::string> executionLevel;

  std::optional<EntrySource> module;  // [trust] module
  std::optional<std::string> publicKey;
  std::optional<std::string> signingKey;
  std::optional<std::string> signerId;
  std::string trustWhere;
  std::optional<ClientLocatorItem> client;

  std::vector<RecordItem> records;

  // Every file and folder the build reads: the output must be none of them.
  std::vector<std::string> inputFiles;
  std::vector<std::string> inputFolders;
  // What packs but deserves the author's attention.
  std::vector<std::string> warnings;
};

// Parses and checks the manifest. PackError names the file, the line and the
// entry at fault: syntax, unknown keys, wrong types, missing required keys,
// bad values, directory indexes that no [[directory]] has, and everything the
// launcher would refuse or mangle at run time (names it cannot write, two
// files at one place, a folder before its parent, texts outside the code
// page, signatures it cannot check).
// `fixture`: the output is a test program carrying records, not a package;
// it may lack [setup] and carry a module without signatures.
Manifest loadManifest(const std::string& path, bool fixture = false);

// Why Windows (or the launcher's own rule: inside the workspace) would not
// create a file or folder by this relative path; empty when it would.
std::string windowsPathProblem(const std::string& path);

// The keys of [state], in the order the record holds them.
extern const char* const kStateKeys[14];
