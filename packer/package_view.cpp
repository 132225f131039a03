/*
 * Decodes a package image into a PackageView, then shows it as text lines or JSON, or extracts it
 * into a folder with a package.toml. The package.toml is meant to pack the same inputs again.
 * readPackageView must run first; the other three only read the view it returns. Records wraps the
 * sorted resource map and remembers which keys were decoded, so anything left over is reported as
 * an other record. Damage found while reading is collected in the view's problems instead of
 * thrown. extractPackage refuses to write anything while any problem is listed.
 */
#include "packer/package_view.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "package/exit_code_map.h"
#include "package/file_entry.h"
#include "package/record_format.h"
#include "package/record_keys.h"
#include "packer/manifest.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/package_reader.h"
#include "packer/text_encoding.h"

namespace fs = std::filesystem;

namespace {

// ok is false both when the record is absent and when the decoder fails. compressed reflects a
// nonzero second header field.
struct Decoded {
  Bytes payload;
  bool compressed = false;
  bool ok = false;
};

// Callers pass launcher-style keys; every lookup maps them to the stored upper-case resource name.
class Records {
 public:
  Records(const Bytes& image, const std::string& label) {
    for (StoredRecord& r : readPackageRecords(image, label)) byKey_[r.key] = std::move(r.resource);
  }
  // Unlike decode, has does not mark the key as known.
  bool has(const std::string& key) const { return byKey_.count(recordResourceName(key)) != 0; }
  // The payload through the launcher's decoder; marks the key as known.
  Decoded decode(const std::string& key) {
    Decoded d;
    const auto it = byKey_.find(recordResourceName(key));
    if (it == byKey_.end()) return d;
    // Marked before decoding, so a damaged record is reported as a problem by the caller and not
    // also as an other record.
    known_.insert(it->first);
    const Bytes& resource = it->second;
    const int32_t size = recordDeclaredSize(resource.data(), resource.size());
    if (size < 0) return d;
    d.compressed = readLe32(resource.data() + 4) != 0;
    // One byte more than declared keeps the buffer non-empty even for a zero size; the extra byte
    // is cut off after decoding.
    d.payload.assign(size_t(size) + 1, 0);
    d.ok = decodeRecord(resource.data(), resource.size(), d.payload.data(), size);
    d.payload.resize(size_t(size));
    return d;
  }
  // Keys come out in map order, that is, sorted.
  std::vector<std::string> unknown() const {
    std::vector<std::string> keys;
    for (const auto& kv : byKey_)
      if (!known_.count(kv.first)) keys.push_back(kv.first);
    return keys;
  }

 private:
  std::map<std::string, Bytes> byKey_;
  std::set<std::string> known_;
};

// Text up to the first NUL, or the whole payload when there is none.
std::string cString(const Bytes& payload) {
  const auto end = std::find(payload.begin(), payload.end(), uint8_t(0));
  return std::string(payload.begin(), end);
}

// Splits on '\n' and drops a trailing '\r'. Lines starting with '[' and lines without '=' are
// skipped. No spaces are trimmed, and order and duplicates are kept. A line is split at its first
// '=', so "a=b=c" gives key "a" and value "b=c".
IniValues parseIni(const Bytes& payload) {
  IniValues values;
  const std::string text(payload.begin(), payload.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (!line.empty() && line[0] != '[' && eq != std::string::npos)
      values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    // After the last line, end is the text size, so start moves past it and the loop ends.
    start = end + 1;
  }
  return values;
}

std::string indexedKey(const char* format, int32_t index) {
  char key[32];
  // snprintf keeps the key within 31 characters plus the terminating NUL.
  std::snprintf(key, sizeof key, format, int(index));
  return key;
}

// Always returns an entry; any defect is stored in its problem and also appended to problems with
// the key in front.
ViewEntry readEntry(Records& records, const std::string& key, const std::vector<std::string>& directories,
                    std::vector<std::string>& problems) {
  ViewEntry e;
  e.key = recordResourceName(key);
  const Decoded d = records.decode(key);
  e.compressed = d.compressed;
  e.signedEntry = records.has(key + QEL_KEY_SIGNATURE_SUFFIX);
  // The signature is decoded only to mark it known; its contents are not checked here.
  if (e.signedEntry) records.decode(key + QEL_KEY_SIGNATURE_SUFFIX);
  FileEntryView view;
  if (!d.ok || !parseFileEntry(d.payload.data(), int32_t(d.payload.size()), view)) {
    e.problem = "the record does not decode to a file entry";
    problems.push_back(e.key + ": " + e.problem);
    return e;
  }
  e.name = view.name;
  e.data.assign(view.data, view.data + view.dataSize);
  // Without an index the target is the bare name. With one, the folder comes first. Example:
  // directories {"bin"}, index 0 and name "a.dll" give "bin\a.dll".
  e.target = e.name;
  if (view.indexed) {
    e.directory = view.directoryIndex;
    if (view.directoryIndex < 0 || size_t(view.directoryIndex) >= directories.size())
      e.problem = "directory index " + std::to_string(view.directoryIndex) + " names no directory";
    else
      e.target = directories[size_t(view.directoryIndex)] + "\\" + e.name;
  }
  // Checked on the full target, and only when the directory index was valid.
  if (e.problem.empty() && !isSafeRelativePath(e.target.c_str())) e.problem = "the path leaves the workspace";
  if (!e.problem.empty()) problems.push_back(e.key + ": " + e.problem);
  return e;
}

// Package text for a person: UTF-8 through the code page, or \xNN escapes.
std::string shown(const std::string& text, std::optional<int> codepage) {
  std::string out;
  if (codepage && fromCodepage(text, *codepage, out)) return out;
  out.clear();
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(char(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.push_back(char(c));
    }
  }
  return out + "\"";
}

// TOML basic strings accept the same escapes as JSON strings, so one quoting routine serves both.
std::string tomlString(const std::string& utf8) { return jsonString(utf8); }

// Codes from 0x80000000 up are HRESULT-style: read in hexadecimal. Also a
// TOML integer, so extract writes codes the same way.
std::string exitCodeText(uint32_t code) {
  // Example: 3010 is written as "3010", and 0x80000001 as "0x80000001".
  if (code < 0x80000000u) return std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", unsigned(code));
  return hex;
}

std::vector<ExitCodeMapping> exitCodePairs(const Bytes& payload) {
  std::vector<ExitCodeMapping> pairs;
  // Each pair is two little-endian 32-bit values, the original code and then its replacement;
  // trailing bytes shorter than a pair are ignored.
  for (size_t at = 0; at + kExitCodeMapPairSize <= payload.size(); at += kExitCodeMapPairSize)
    pairs.push_back({uint32_t(readLe32(&payload[at])), uint32_t(readLe32(&payload[at + 4]))});
  return pairs;
}

}  // namespace

PackageView readPackageView(const Bytes& image, const std::string& label) {
  Records records(image, label);
  PackageView v;
  // Folders first: entries name them by index.
  const Decoded dirCount = records.decode(QEL_KEY_DIR_COUNT);
  if (dirCount.ok && dirCount.payload.size() == 4) {
    const int32_t count = readLe32(dirCount.payload.data());
    // A negative count reads no folders, and no more than kMaxDirectories are read.
    for (int32_t i = 0; i < count && i < kMaxDirectories; ++i) {
      const Decoded d = records.decode(indexedKey(QEL_KEY_DIR_FORMAT, i));
      if (!d.ok) v.problems.push_back(recordResourceName(indexedKey(QEL_KEY_DIR_FORMAT, i)) + ": missing or damaged");
      // A missing folder is still added, as an empty string, so later folders keep their indexes.
      v.directories.push_back(cString(d.payload));
    }
  }
  // An empty folder list means an indexed setup program is reported as naming no directory.
  if (records.has(QEL_KEY_EXECUTABLE)) v.setup = readEntry(records, QEL_KEY_EXECUTABLE, {}, v.problems);
  const Decoded startup = records.decode(QEL_KEY_STARTUP);
  if (startup.ok) v.arguments = cString(startup.payload);
  const Decoded pass = records.decode(QEL_KEY_PASS_EXIT_CODE);
  // True only for a 4-byte payload holding a nonzero value.
  v.passExitCode = pass.ok && pass.payload.size() == 4 && readLe32(pass.payload.data()) != 0;
  if (records.has(QEL_KEY_EXIT_CODE_MAP)) {
    const Decoded map = records.decode(QEL_KEY_EXIT_CODE_MAP);
    if (map.ok && exitCodeMapIsValid(map.payload.data(), map.payload.size()))
      v.exitCodes = exitCodePairs(map.payload);
    else
      v.problems.push_back(recordResourceName(QEL_KEY_EXIT_CODE_MAP) + ": damaged (the launcher maps no exit code)");
  }
  const Decoded dataCount = records.decode(QEL_KEY_DATA_COUNT);
  if (dataCount.ok && dataCount.payload.size() == 4) {
    const int32_t count = readLe32(dataCount.payload.data());
    // Data entries resolve their folder indexes against the list read above.
    for (int32_t i = 0; i < count; ++i)
      v.files.push_back(readEntry(records, indexedKey(QEL_KEY_DATA_FORMAT, i), v.directories, v.problems));
  } else {
    // A missing or wrong-sized count is always a problem, and then no data entries are read.
    v.problems.push_back("QELDATACOUNT: missing or damaged (the launcher ends with error 4)");
  }
  if (records.has(QEL_KEY_CRYPTO_MODULE)) v.module = readEntry(records, QEL_KEY_CRYPTO_MODULE, {}, v.problems);
  const Decoded splash = records.decode(QEL_KEY_SPLASH);
  if (splash.ok) v.splash = splash.payload;
  const Decoded saveAs = records.decode(QEL_KEY_SPLASH_EXPORT);
  if (saveAs.ok) v.splashSaveAs = cString(saveAs.payload);
  const Decoded state = records.decode(QEL_KEY_STATE_TEXTS);
  if (state.ok) v.state = parseIni(state.payload);
  const Decoded errmsg = records.decode(QEL_KEY_ERROR_TEXTS);
  if (errmsg.ok) v.errmsg = parseIni(errmsg.payload);
  const Decoded authenticode = records.decode(QEL_KEY_CHECK_AUTHENTICODE);
  if (authenticode.ok && authenticode.payload.size() == 4) v.checkAuthenticode = readLe32(authenticode.payload.data());
  // Only whether the record exists and decodes; the key itself is not kept.
  v.publicKey = records.decode(QEL_KEY_PUBLIC_KEY).ok;
  const Decoded locator = records.decode(QEL_KEY_CLIENT_LOCATOR);
  if (locator.ok)
    v.clientIdentity =
        cString(Bytes(locator.payload.begin(), locator.payload.begin() + std::min<size_t>(80, locator.payload.size())));
  // Must follow every decode above; anything not decoded by now is listed as an other record.
  v.otherRecords = records.unknown();
  return v;
}

// cp is only used to make package text readable; nothing is validated here.
std::vector<std::string> describePackage(const PackageView& v, std::optional<int> cp) {
  std::vector<std::string> lines;
  // Prints the target path (folder plus name), the payload size and whether a signature record
  // exists.
  auto entryLine = [&](const ViewEntry& e) {
    std::string line = "  " + shown(e.target, cp) + "  " + std::to_string(e.data.size()) + " bytes";
    line += e.signedEntry ? ", signed" : ", unsigned";
    if (!e.problem.empty()) line += "  (" + e.problem + ")";
    return line;
  };
  if (v.setup) {
    lines.push_back("setup program:");
    lines.push_back(entryLine(*v.setup));
  } else {
    lines.push_back("setup program: none (the launcher ends with error 2)");
  }
  lines.push_back("arguments: " + (v.arguments ? "\"" + shown(*v.arguments, cp) + "\"" : std::string("none")));
  lines.push_back(std::string("exit code: ") +
                  (v.passExitCode ? "the setup program's own" : "the launcher's (0 after a normal run)"));
  if (v.exitCodes) {
    lines.push_back(v.passExitCode ? "exit code map:" : "exit code map (ignored without pass_exit_code):");
    for (const ExitCodeMapping& p : *v.exitCodes)
      lines.push_back("  " + exitCodeText(p.from) + " -> " + exitCodeText(p.to));
  }
  lines.push_back("folders: " + std::to_string(v.directories.size()));
  for (size_t i = 0; i < v.directories.size(); ++i)
    lines.push_back("  " + std::to_string(i) + ": " + shown(v.directories[i], cp));
  lines.push_back("data files: " + std::to_string(v.files.size()));
  for (const ViewEntry& e : v.files) lines.push_back(entryLine(e));
  if (v.splash)
    lines.push_back("splash: " + std::to_string(v.splash->size()) + " bytes of JPEG" +
                    (v.splashSaveAs ? ", saved as " + shown(*v.splashSaveAs, cp) : std::string(", not saved")));
  else
    lines.push_back("splash: none");
  // Walks the two optional INI sections through pointers, so state and errmsg share one code path;
  // a missing section is printed as none.
  for (const auto& [title, texts] : {std::make_pair("state", &v.state), std::make_pair("errmsg", &v.errmsg)}) {
    if (!*texts) {
      lines.push_back(std::string("[") + title + "] texts: none");
      continue;
    }
    lines.push_back(std::string("[") + title + "] texts:");
    for (const auto& [key, value] : **texts) lines.push_back("  " + key + " = " + shown(value, cp));
  }
  lines.push_back(std::string("Authenticode check: ") +
                  (v.checkAuthenticode && *v.checkAuthenticode != 0 ? "yes (outside silent mode)" : "no"));
  if (v.module) {
    lines.push_back("crypto module:");
    lines.push_back(entryLine(*v.module));
  } else {
    lines.push_back("crypto module: none (signatures are not checked)");
  }
  // The carried publicKey takes precedence in the wording over the installed client's identity.
  lines.push_back(std::string("verification key: ") +
                  (v.publicKey        ? "in the package (publicKey)"
                   : v.clientIdentity ? "the installed client's (" + shown(*v.clientIdentity, cp) + ")"
                                      : "none"));
  if (v.clientIdentity && v.publicKey) lines.push_back("data files are encrypted for the installed client");
  for (const std::string& key : v.otherRecords) lines.push_back("other record: " + key);
  for (const std::string& problem : v.problems) lines.push_back("problem: " + problem);
  return lines;
}

// The JSON is assembled by hand; every string goes through jsonString, and package text also goes
// through shown first.
std::string describePackageJson(const PackageView& v, std::optional<int> cp) {
  auto entry = [&](const ViewEntry& e) {
    return "{\"key\": " + jsonString(e.key) + ", \"path\": " + jsonString(shown(e.target, cp)) +
           ", \"size\": " + std::to_string(e.data.size()) + ", \"signed\": " + (e.signedEntry ? "true" : "false") +
           (e.problem.empty() ? std::string() : ", \"problem\": " + jsonString(e.problem)) + "}";
  };
  // Joins already-formatted JSON values; it adds no quoting of its own.
  auto list = [](const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
  };
  auto texts = [&](const std::optional<IniValues>& values) {
    if (!values) return std::string("null");
    std::string out = "{";
    for (size_t i = 0; i < values->size(); ++i)
      out += (i ? ", " : "") + jsonString((*values)[i].first) + ": " + jsonString(shown((*values)[i].second, cp));
    return out + "}";
  };
  std::vector<std::string> dirs, files, others, problems;
  for (const std::string& d : v.directories) dirs.push_back(jsonString(shown(d, cp)));
  for (const ViewEntry& e : v.files) files.push_back(entry(e));
  for (const std::string& k : v.otherRecords) others.push_back(jsonString(k));
  for (const std::string& p : v.problems) problems.push_back(jsonString(p));
  std::string out = "{\n";
  out += "  \"setup\": " + (v.setup ? entry(*v.setup) : "null") + ",\n";
  out += "  \"arguments\": " + (v.arguments ? jsonString(shown(*v.arguments, cp)) : "null") + ",\n";
  out += std::string("  \"pass_exit_code\": ") + (v.passExitCode ? "true" : "false") + ",\n";
  std::vector<std::string> codes;
  if (v.exitCodes)
    for (const ExitCodeMapping& p : *v.exitCodes)
      codes.push_back("{\"from\": " + std::to_string(p.from) + ", \"to\": " + std::to_string(p.to) + "}");
  out += "  \"exit_codes\": " + (v.exitCodes ? list(codes) : "null") + ",\n";
  out += "  \"directories\": " + list(dirs) + ",\n";
  out += "  \"files\": " + list(files) + ",\n";
  out += "  \"splash\": " +
         (v.splash ? "{\"size\": " + std::to_string(v.splash->size()) +
                         ", \"save_as\": " + (v.splashSaveAs ? jsonString(shown(*v.splashSaveAs, cp)) : "null") + "}"
                   : "null") +
         ",\n";
  out += "  \"state\": " + texts(v.state) + ",\n";
  out += "  \"errmsg\": " + texts(v.errmsg) + ",\n";
  out += std::string("  \"check_authenticode\": ") +
         (v.checkAuthenticode && *v.checkAuthenticode != 0 ? "true" : "false") + ",\n";
  out += "  \"module\": " + (v.module ? entry(*v.module) : "null") + ",\n";
  out += std::string("  \"public_key\": ") + (v.publicKey ? "true" : "false") + ",\n";
  out += "  \"client\": " + (v.clientIdentity ? jsonString(shown(*v.clientIdentity, cp)) : "null") + ",\n";
  out += "  \"other_records\": " + list(others) + ",\n";
  out += "  \"problems\": " + list(problems) + "\n}";
  return out;
}

namespace {

// A package name as a path below `base` on this system, or PackError.
fs::path placeFor(const fs::path& base, const std::string& packageName, std::optional<int> cp,
                  const std::string& what) {
  // Package text becomes UTF-8 through the code page. Without a code page, only ASCII is accepted,
  // so bytes are never guessed at.
  std::string utf8;
  if (cp) {
    if (!fromCodepage(packageName, *cp, utf8))
      throw PackError(what + ": '" + shown(packageName, cp) + "' is not text in code page " + std::to_string(*cp));
  } else if (!isAscii(packageName)) {
    throw PackError(what + ": '" + shown(packageName, cp) +
                    "' is not ASCII; give --codepage with the code page the package was made for");
  } else {
    utf8 = packageName;
  }
  // Names that Windows cannot hold are refused before anything is written.
  const std::string problem = windowsPathProblem(utf8);
  if (!problem.empty()) throw PackError(what + ": '" + utf8 + "' " + problem + "; refusing to write it");
  std::string relative = utf8;
  // Package paths use backslashes; they are turned into '/' so fs::path splits them into
  // components on every system.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return base / fs::u8path(relative);
}

void writeNew(const fs::path& path, const Bytes& data, const std::string& what) {
  std::error_code error;
  // symlink_status also counts a link as existing. The target folder starts empty, so an existing
  // path means two package names map to one file.
  if (fs::exists(fs::symlink_status(path, error)))
    throw PackError(what + ": " + path.u8string() +
                    " would be written twice (names compared without regard to case "
                    "on Windows)");
  // Parent folders are created as needed; only the write itself is checked for failure.
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!out.good()) throw PackError(what + ": cannot write " + path.u8string());
}

// Maps the record's compression flag back to the manifest value, so packing again uses the same
// encoding.
std::string compressionKey(const ViewEntry& e) {
  return std::string("compression = \"") + (e.compressed ? "deflate" : "stored") + "\"\n";
}

}  // namespace

size_t extractPackage(const PackageView& v, const std::string& folder, std::optional<int> cp) {
  const fs::path base = fs::u8path(folder);
  std::error_code error;
  // A missing folder or an empty one is accepted; an existing file or a non-empty folder is
  // refused.
  if (fs::exists(base, error) && !(fs::is_directory(base, error) && fs::is_empty(base, error)))
    throw PackError(folder + ": exists and is not an empty folder");
  // Every name is checked before anything is written.
  const fs::path workspace = base / "workspace";
  for (size_t i = 0; i < v.directories.size(); ++i)
    placeFor(workspace, v.directories[i], cp, "directory " + std::to_string(i));
  // Folder names are checked before this, so a bad folder name is reported ahead of package
  // damage.
  for (const std::string& p : v.problems) throw PackError("the package is damaged: " + p);
  for (const ViewEntry& e : v.files) placeFor(workspace, e.target, cp, e.key);
  // The setup program and the crypto module are placed in the workspace like data files.
  for (const auto* e : {v.setup ? &*v.setup : nullptr, v.module ? &*v.module : nullptr})
    if (e) placeFor(workspace, e->target, cp, e->key);
  fs::create_directories(base, error);
  if (error) throw PackError("cannot create " + folder + ": " + error.message());
  size_t written = 0;
  std::string manifest =
      "# Written by qelpack extract: packs the same inputs again.\n"
      "# Give the stub with --stub; the signing key is not in the package.\n";
  // Turns package text into manifest text: through the code page when it converts, otherwise only
  // ASCII is accepted.
  auto text = [&](const std::string& packageText) {
    std::string utf8;
    if (cp && fromCodepage(packageText, *cp, utf8)) return utf8;
    if (!isAscii(packageText)) throw PackError("'" + shown(packageText, cp) + "' is not ASCII; give --codepage");
    return packageText;
  };
  if (cp) manifest += "codepage = " + std::to_string(*cp) + "\n";
  // Written whenever the record decoded, including a value of 0, so the flag is packed back
  // unchanged.
  if (v.checkAuthenticode) manifest += "check_authenticode = " + std::to_string(*v.checkAuthenticode) + "\n";

  // Folders as the launcher creates them, empty ones too.
  std::vector<std::string> dirsUtf8;
  for (size_t i = 0; i < v.directories.size(); ++i) {
    const fs::path path = placeFor(workspace, v.directories[i], cp, "directory " + std::to_string(i));
    fs::create_directories(path, error);
    dirsUtf8.push_back(text(v.directories[i]));
  }
  if (v.setup) {
    // The [setup] section has no directory key, so a setup program that names a folder cannot be
    // expressed.
    if (v.setup->directory) throw PackError("QELEXECUTABLE: an indexed setup program cannot be written");
    writeNew(placeFor(workspace, v.setup->target, cp, v.setup->key), v.setup->data, v.setup->key);
    ++written;
    manifest +=
        "\n[setup]\nprogram = " + tomlString("workspace/" + text(v.setup->name)) + "\n" + compressionKey(*v.setup);
    if (v.arguments) manifest += "arguments = " + tomlString(text(*v.arguments)) + "\n";
    if (v.passExitCode) manifest += "pass_exit_code = true\n";
  }
  if (v.exitCodes) {
    // Without the flag the launcher ignores the map, and qelpack refuses it.
    const bool packs = v.setup && v.passExitCode;
    manifest += packs ? "\n[setup.exit_codes]\n"
                      : "\n# The package carries an exit-code map that the launcher ignores without "
                        "pass_exit_code:\n# [setup.exit_codes]\n";
    for (const ExitCodeMapping& p : *v.exitCodes)
      manifest += (packs ? "" : "# ") + exitCodeText(p.from) + " = " + exitCodeText(p.to) + "\n";
  }
  // Folders are listed in package order, so the directory indexes written for [[file]] items below
  // still match.
  for (const std::string& d : dirsUtf8) manifest += "\n[[directory]]\npath = " + tomlString(d) + "\n";
  for (const ViewEntry& e : v.files) {
    const fs::path path = placeFor(workspace, e.target, cp, e.key);
    writeNew(path, e.data, e.key);
    ++written;
    std::string relative = text(e.target);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Sources are relative to the manifest's folder and use '/'; name keeps the entry's own name,
    // apart from its folder.
    manifest += "\n[[file]]\nsource = " + tomlString("workspace/" + relative) + "\nname = " + tomlString(text(e.name)) +
                "\n" + compressionKey(e);
    // Present only for indexed entries; it is the raw index stored in the package.
    if (e.directory) manifest += "directory = " + std::to_string(*e.directory) + "\n";
  }
  if (v.splash) {
    // The splash goes next to package.toml, outside the workspace, under a fixed name.
    writeNew(base / "splash.jpg", *v.splash, "splash");
    ++written;
    manifest += "\n[splash]\nimage = \"splash.jpg\"\n";
    if (v.splashSaveAs) manifest += "save_as = " + tomlString(text(*v.splashSaveAs)) + "\n";
  }
  for (const auto& [section, texts] : {std::make_pair("state", &v.state), std::make_pair("errmsg", &v.errmsg)}) {
    if (!*texts) continue;
    manifest += std::string("\n[") + section + "]\n";
    // Keys are copied as stored; only values are converted and quoted.
    for (const auto& [key, value] : **texts) manifest += key + " = " + tomlString(text(value)) + "\n";
  }
  if (v.module) {
    writeNew(placeFor(workspace, v.module->target, cp, v.module->key), v.module->data, v.module->key);
    ++written;
    // The module file is extracted, but [trust] is left commented out because the package does not
    // carry the signing key.
    manifest += "\n# The package carries a crypto module; sign again with your key:\n# [trust]\n# module = " +
                tomlString("workspace/" + text(v.module->name)) + "\n# public_key = \"...\"\n# signing_key = \"...\"\n";
  }
  // The manifest is written last, after every payload file has been written.
  writeNew(base / "package.toml", Bytes(manifest.begin(), manifest.end()), "package.toml");
  return written;
}
