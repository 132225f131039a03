/*
 * Reads a TOML package manifest into a Manifest, checks every entry against what the launcher and
 * Windows will accept, and throws PackError with a "file:line: entry" prefix at the first problem.
 * A Reader wraps typed lookups so each failure names the line and entry. loadManifest fills the
 * top-level fields, [setup], [[directory]], [[file]], [[tree]], [splash], [state], [errmsg],
 * [trust], [client] and [[record]], in that order, recording every input path it will read. It
 * then checks the finished workspace layout for clashing names and missing folders, and last
 * converts the texts to the chosen code page and checks their byte lengths.
 */
#include "packer/manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "package/byte_order.h"
#include "package/file_entry.h"
#include "package/record_keys.h"
#include "packer/pack_error.h"
#include "packer/text_encoding.h"
#include "packer/tree_source.h"

namespace fs = std::filesystem;

// The fixed set of [state] keys. Their order here, not the manifest's order, is the order in which
// stateTexts emits the values.
const char* const kStateKeys[14] = {"title",  "message", "stateLabel", "currentFileLabel", "stepLabel", "state1",
                                    "state2", "state3",  "state4",     "state5",           "state6",    "state7",
                                    "step1",  "step2"};

namespace {

// Wraps typed access to the parsed TOML so that every error reads "manifest:line: entry: message".
// It also resolves relative paths against the manifest's own folder.
class Reader {
 public:
  // file_ is the manifest path as given and is used in messages; folder_ is its parent directory
  // and is the base for resolve.
  Reader(std::string file, fs::path folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  // Builds the message prefix from the line where the node begins, for example "pkg.toml:12:
  // [setup]". The column is left out.
  std::string where(const toml::source_region& at, const std::string& entry) const {
    return file_ + ":" + std::to_string(at.begin.line) + ": " + entry;
  }
  std::string where(const toml::node& node, const std::string& entry) const { return where(node.source(), entry); }
  // Every validation failure in this file ends here or in a direct PackError throw, so one bad
  // entry stops the whole load.
  [[noreturn]] void fail(const toml::source_region& at, const std::string& entry, const std::string& what) const {
    throw PackError(where(at, entry) + ": " + what);
  }
  [[noreturn]] void fail(const toml::node& node, const std::string& entry, const std::string& what) const {
    fail(node.source(), entry, what);
  }

  // Rejects the first key of the table that is not in keys. The message can carry a spelling
  // suggestion, and the error points at that key's value.
  void allowOnly(const toml::table& table, const std::string& entry, std::initializer_list<const char*> keys) const {
    for (auto&& [key, value] : table) {
      const std::string name(key.str());
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; }))
        fail(value, entry, unknownKey(name, keys));
    }
  }

  // A template so that it accepts both an initializer_list and the kStateKeys array. A suggestion
  // is added only when closestName returns one.
  template <typename Range>
  static std::string unknownKey(const std::string& name, const Range& keys) {
    std::string text = "unknown key '" + name + "'";
    if (auto near = closestName(name, keys)) text += " (did you mean '" + *near + "'?)";
    return text;
  }

  // Returns the node as a table, or fails on that node. Callers use it for single sections such as
  // [setup] or [trust].
  const toml::table& table(const toml::node& node, const std::string& entry) const {
    if (!node.is_table()) fail(node, entry, "expected a table");
    return *node.as_table();
  }

  // An absent key gives nullopt; a key present with another TOML type is an error, not a silent
  // default.
  std::optional<std::string> string(const toml::table& t, const std::string& entry, const char* key) const {
    const toml::node* node = t.get(key);
    if (!node) return std::nullopt;
    if (!node->is_string()) fail(*node, entry, std::string(key) + ": expected a string");
    return node->as_string()->get();
  }
  // The missing-key error points at owner, usually the enclosing table, because the key itself has
  // no position when it is absent.
  std::string requiredString(const toml::table& t, const toml::node& owner, const std::string& entry,
                             const char* key) const {
    auto value = string(t, entry, key);
    if (!value) fail(owner, entry, std::string("missing '") + key + "'");
    return *value;
  }
  // TOML integers are 64-bit here; callers that need narrower values pass them through int32.
  std::optional<int64_t> integer(const toml::table& t, const std::string& entry, const char* key) const {
    const toml::node* node = t.get(key);
    if (!node) return std::nullopt;
    if (!node->is_integer()) fail(*node, entry, std::string(key) + ": expected an integer");
    return node->as_integer()->get();
  }
  // Range check only. For example, 3000000000 fails because it is above 2147483647, and -5 passes
  // unchanged.
  int32_t int32(const toml::node& node, const std::string& entry, const char* key, int64_t value) const {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      fail(node, entry, std::string(key) + ": " + std::to_string(value) + " does not fit a 32-bit integer");
    return int32_t(value);
  }
  // An absent boolean reads as false, so pass_exit_code, raw and override all default to off.
  bool boolean(const toml::table& t, const std::string& entry, const char* key) const {
    const toml::node* node = t.get(key);
    if (!node) return false;
    if (!node->is_boolean()) fail(*node, entry, std::string(key) + ": expected true or false");
    return node->as_boolean()->get();
  }
  // An absent "compression" key yields the caller's fallback, which is usually the top-level
  // compression. Any text that parseCompression rejects fails with the three accepted spellings.
  Compression compression(const toml::table& t, const std::string& entry, Compression fallback) const {
    auto text = string(t, entry, "compression");
    if (!text) return fallback;
    Compression c;
    if (!parseCompression(*text, c))
      fail(*t.get("compression"), entry,
           "compression: expected \"auto\", \"stored\" or \"deflate\", not \"" + *text + "\"");
    return c;
  }

  // Joins the path to the manifest's folder, so relative sources are found next to the manifest
  // and not in the working directory. Both sides are handled as UTF-8.
  std::string resolve(const std::string& path) const { return (folder_ / fs::u8path(path)).u8string(); }

  // A relative path the launcher will accept inside its workspace.
  void checkRelative(const toml::node& node, const std::string& entry, const char* key, const std::string& path) const {
    // NUL is checked first because c_str() would end the string there, and isSafeRelativePath
    // would then see only the part before it. The message reuses windowsPathProblem's reason.
    if (path.find('\0') != std::string::npos || !isSafeRelativePath(path.c_str()))
      fail(node, entry, std::string(key) + ": '" + path + "' " + windowsPathProblem(path));
    // A path must leave room below kPathCapacity, so a path of exactly kPathCapacity bytes is
    // refused.
    if (path.size() >= size_t(kPathCapacity))
      fail(node, entry, std::string(key) + ": '" + path + "' is longer than 259 characters");
  }

  const std::string& file() const { return file_; }

 private:
  // Manifest path used as the prefix of every message.
  std::string file_;
  // Base folder for resolve.
  fs::path folder_;
};

// Keeps only the last component, for example "bin/tool.exe" gives "tool.exe". It is used as the
// default installed name.
std::string baseName(const std::string& path) { return fs::u8path(path).filename().u8string(); }

// An absent key gives an empty list. A key present as anything other than [[key]] tables fails on
// that key.
std::vector<const toml::table*> arrayOfTables(const Reader& r, const toml::table& root, const char* key) {
  std::vector<const toml::table*> out;
  const toml::node* node = root.get(key);
  if (!node) return out;
  if (!node->is_array_of_tables()) r.fail(*node, key, std::string("expected [[") + key + "]] tables");
  // as_table cannot be null here, because is_array_of_tables has already held for every element.
  for (const toml::node& item : *node->as_array()) out.push_back(item.as_table());
  return out;
}

// Shared by [setup] and [[file]]: it reads the source under sourceKey, resolves it, and names the
// installed file.
EntrySource entrySource(const Reader& r, const toml::table& t, const std::string& entry, const char* sourceKey,
                        Compression fallback) {
  EntrySource source;
  source.where = r.where(t, entry);
  // The source path is required; its error points at the table t.
  const std::string given = r.requiredString(t, t, entry, sourceKey);
  source.path = r.resolve(given);
  source.name = baseName(given);
  // An explicit "name" replaces the default base name of the source.
  if (auto name = r.string(t, entry, "name")) source.name = *name;
  // The check runs on the final name, whichever way it was chosen. The error points at the "name"
  // key when there is one, otherwise at the table.
  r.checkRelative(t.get("name") ? *t.get("name") : t, entry, "name", source.name);
  // The caller's fallback is the top-level compression, so a per-entry key overrides it.
  source.compression = r.compression(t, entry, fallback);
  return source;
}

// An INI value is one line; the platform's reader would cut it at a break.
void checkIniValue(const Reader& r, const toml::node& value, const std::string& entry, const std::string& key) {
  // Callers have already confirmed the node is a string.
  const std::string& text = value.as_string()->get();
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end at it.
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    r.fail(value, entry, key + ": contains a line break or NUL; INI texts are single lines");
}

// "general", "14", "errmsg_general" and "errmsg_0000014" are accepted; the
// record always carries the launcher's own spelling.
IniValues errorTexts(const Reader& r, const toml::table& t, std::vector<TextOrigin>& origins) {
  // Collects the texts first, then emits them with a fixed order and spelling: general first, then
  // codes in ascending order.
  const std::string entry = "[errmsg]";
  std::string general;
  bool hasGeneral = false;
  // Maps each code to its text. Being ordered, it sorts the output by code.
  std::map<int32_t, std::string> byCode;
  // Keeps the spelling as written for each code, so that later encoding errors can name the key
  // the author used.
  std::map<int32_t, std::string> spelling;
  // Maps each written key to its "file:line: [errmsg]" position. It feeds origins, which must stay
  // parallel to values.
  std::map<std::string, std::string> lines;
  std::string generalSpelling;
  for (auto&& [key, value] : t) {
    std::string name(key.str());
    if (!value.is_string()) r.fail(value, entry, name + ": expected a string");
    const std::string text = value.as_string()->get();
    checkIniValue(r, value, entry, name);
    // The position is recorded before classifying the key, so that the general text has one as
    // well.
    lines[name] = r.where(value, entry);
    // Both spellings count as the same text. A second one fails even when the spelling differs.
    if (name == "general" || name == "errmsg_general") {
      if (hasGeneral) r.fail(value, entry, name + ": the general text is given twice");
      general = text;
      generalSpelling = name;
      hasGeneral = true;
      continue;
    }
    // Only "errmsg_" followed by exactly 7 characters is stripped. For example "errmsg_0000014"
    // gives "0000014", while "errmsg_14" stays whole and later fails as non-numeric.
    std::string digits = name.rfind("errmsg_", 0) == 0 && name.size() == 14 ? name.substr(7) : name;
    // At most 7 digits keeps the value within 9999999, so stol cannot overflow.
    const bool numeric = !digits.empty() && digits.size() <= 7 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A non-numeric key maps to 0, so one test covers both non-numeric keys and code 0.
    const int32_t code = numeric ? int32_t(std::stol(digits)) : 0;
    if (code < 1)
      r.fail(value, entry, "unknown key '" + name + "' (use general, an error code 1 to 9999999, or errmsg_0000014)");
    // "14" and "errmsg_0000014" land on the same code, so this also catches one code written in
    // two spellings.
    if (!byCode.emplace(code, text).second)
      r.fail(value, entry, name + ": error code " + std::to_string(code) + " is given twice");
    spelling[code] = name;
  }
  // values[i] and origins[i] describe the same text, and encodeTexts relies on that pairing.
  IniValues values;
  if (hasGeneral) {
    values.emplace_back("errmsg_general", general);
    origins.push_back({lines[generalSpelling], generalSpelling});
  }
  // std::map iterates in ascending code order, so for example codes 14 and 3 come out as 3 and
  // then 14.
  for (const auto& [code, text] : byCode) {
    char key[24];
    // Zero-padding to 7 digits gives the launcher's spelling, for example 14 becomes
    // "errmsg_0000014".
    std::snprintf(key, sizeof key, "errmsg_%07d", int(code));
    values.emplace_back(key, text);
    origins.push_back({lines[spelling[code]], spelling[code]});
  }
  return values;
}

// Checks every key first, then emits the texts in kStateKeys order with positions parallel to the
// values.
IniValues stateTexts(const Reader& r, const toml::table& t, std::vector<TextOrigin>& origins) {
  const std::string entry = "[state]";
  // The first pass rejects unknown keys, non-strings and multi-line texts before anything is
  // emitted.
  for (auto&& [key, value] : t) {
    const std::string name(key.str());
    if (std::none_of(std::begin(kStateKeys), std::end(kStateKeys), [&](const char* k) { return name == k; }))
      r.fail(value, entry, Reader::unknownKey(name, kStateKeys));
    if (!value.is_string()) r.fail(value, entry, name + ": expected a string");
    checkIniValue(r, value, entry, name);
  }
  IniValues values;
  // Walking kStateKeys instead of the table fixes the output order and skips keys that are not
  // set.
  for (const char* key : kStateKeys)
    if (auto text = r.string(t, entry, key)) {
      values.emplace_back(key, *text);
      // t.get(key) cannot be null here because the string was just found.
      origins.push_back({r.where(*t.get(key), entry), key});
    }
  return values;
}

// Turns a hex text into bytes, two digits per byte, with the high nibble first.
Bytes hexBytes(const Reader& r, const toml::node& node, const std::string& entry, const std::string& text) {
  Bytes out;
  // -1 means no pending high nibble.
  int high = -1;
  for (char c : text) {
    // Separators are skipped anywhere, even between the two digits of one byte. For example
    // "0a:FF" gives 0x0A 0xFF, and "0-a" gives 0x0A.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-') continue;
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) r.fail(node, entry, std::string("hex: '") + c + "' is not a hexadecimal digit");
    if (high < 0) {
      high = v;
    } else {
      // For example high 0xF and v 0xF give 0xFF.
      out.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  // A leftover high nibble means an odd digit count, for example "abc".
  if (high >= 0) r.fail(node, entry, "hex: odd number of digits");
  return out;
}

// A key the launcher can look up: printable ASCII, and not "#123", which
// FindResource would take for a numeric ID.
void checkRecordKey(const Reader& r, const toml::node& node, const std::string& entry, const std::string& key) {
  // Bytes of 0x80 and above are negative as signed char, so they fail the > ' ' test. Space itself
  // is excluded as well.
  const bool printable = std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (key.empty() || !printable || key[0] == '#')
    r.fail(node, entry, "key: '" + key + "' is not a usable record key (printable ASCII, not starting with '#')");
}

RecordItem recordItem(const Reader& r, const toml::table& t, const std::string& entry) {
  // "key" is required. Exactly one of file, text, hex or int gives the data. raw, override and
  // compression are optional.
  r.allowOnly(t, entry, {"key", "file", "text", "hex", "int", "compression", "raw", "override"});
  RecordItem item;
  item.where = r.where(t, entry);
  item.key = r.requiredString(t, t, entry, "key");
  checkRecordKey(r, *t.get("key"), entry, item.key);
  // contains counts the keys regardless of type; the typed readers below reject a key of the wrong
  // type.
  const int sources =
      int(t.contains("file")) + int(t.contains("text")) + int(t.contains("hex")) + int(t.contains("int"));
  if (sources != 1) r.fail(t, entry, "give exactly one of file, text, hex or int");
  if (auto file = r.string(t, entry, "file")) {
    item.file = r.resolve(*file);
    item.fromFile = true;
  } else if (auto text = r.string(t, entry, "text")) {
    item.bytes.assign(text->begin(), text->end());
  } else if (auto hex = r.string(t, entry, "hex")) {
    item.bytes = hexBytes(r, *t.get("hex"), entry, *hex);
  } else {
    // The integer value is present here, because the count above left "int" as the only source.
    const int32_t value = r.int32(*t.get("int"), entry, "int", *r.integer(t, entry, "int"));
    item.bytes.resize(4);
    // Stored little-endian: 1 becomes 01 00 00 00, and -1 becomes FF FF FF FF through the uint32
    // cast.
    for (int i = 0; i < 4; ++i) item.bytes[size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
  }
  // Absent flags read as false.
  item.raw = r.boolean(t, entry, "raw");
  item.replaces = r.boolean(t, entry, "override");
  // Raw records are refused only when compression is written out. A raw record without it still
  // gets Auto below.
  if (item.raw && t.contains("compression"))
    r.fail(*t.get("compression"), entry, "compression has no meaning for a raw record");
  // The default is Auto, not the top-level compression as for files.
  item.compression = r.compression(t, entry, Compression::Auto);
  return item;
}

void checkFieldLength(const Reader& r, const toml::node& node, const std::string& entry, const char* key,
                      const std::string& value, size_t most) {
  // The limit counts bytes, so a non-ASCII character counts for more than one.
  if (value.find('\0') != std::string::npos) r.fail(node, entry, std::string(key) + ": contains a NUL byte");
  if (value.size() > most)
    r.fail(node, entry,
           std::string(key) + ": " + std::to_string(value.size()) + " bytes, at most " + std::to_string(most) + " fit");
}

// Reads [client]: all four keys are required, three are limited in byte length, and key_id must be
// hex.
ClientLocatorItem clientLocator(const Reader& r, const toml::table& t) {
  const std::string entry = "[client]";
  r.allowOnly(t, entry, {"identity", "key_id", "directory", "file_code"});
  ClientLocatorItem c;
  c.where = r.where(t, entry);
  c.identity = r.requiredString(t, t, entry, "identity");
  c.keyId = r.requiredString(t, t, entry, "key_id");
  c.directory = r.requiredString(t, t, entry, "directory");
  c.fileCode = r.requiredString(t, t, entry, "file_code");
  // Limits in bytes: identity up to 80, directory up to 128, file_code up to 3.
  checkFieldLength(r, *t.get("identity"), entry, "identity", c.identity, 80);
  checkFieldLength(r, *t.get("directory"), entry, "directory", c.directory, 128);
  checkFieldLength(r, *t.get("file_code"), entry, "file_code", c.fileCode, 3);
  // Exactly 16 hex digits in either case, for example "00ff00ff00ff00ff".
  const bool hex16 = c.keyId.size() == 16 && std::all_of(c.keyId.begin(), c.keyId.end(), [](char ch) {
                       return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
                     });
  if (!hex16) r.fail(*t.get("key_id"), entry, "key_id: expected 16 hexadecimal digits, not '" + c.keyId + "'");
  return c;
}

// Result of parsing an exit-code key. Valid also fills the code output.
enum class CodeKey { Valid, NotInteger, OutOfRange };

// A setup program's exit code as Windows reports it: unsigned, negative (the
// same 32 bits in two's complement, as HRESULT-style codes are printed) or
// 0x hexadecimal.
CodeKey exitCodeKey(const std::string& text, uint32_t& code) {
  // A leading "-" picks negative decimal; "0x" or "0X" followed by at least one more character
  // picks hexadecimal. "0x" alone stays decimal and then fails on the 'x'.
  const bool negative = !text.empty() && text[0] == '-';
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // Only one prefix is stripped, so "-0x10" becomes digits "0x10", which fail as decimal.
  const std::string digits = text.substr(negative ? 1 : hex ? 2 : 0);
  if (digits.empty()) return CodeKey::NotInteger;
  uint64_t value = 0;
  for (char c : digits) {
    const int v = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
    if (v < 0) return CodeKey::NotInteger;
    // Past the range the digits are still checked, the value no longer grows.
    if (value <= 0xFFFFFFFFu) value = value * (hex ? 16 : 10) + uint64_t(v);
  }
  // The largest magnitude is 0x80000000 when negative and 0xFFFFFFFF otherwise. Growth stops once
  // the value exceeds 0xFFFFFFFF, so value*16+15 still fits in 64 bits.
  if (value > (negative ? 0x80000000u : 0xFFFFFFFFu)) return CodeKey::OutOfRange;
  // Negative values wrap to two's complement: "-1" gives 0xFFFFFFFF and "-2147483648" gives
  // 0x80000000. "0x10" gives 16.
  code = negative ? uint32_t(0 - value) : uint32_t(value);
  return CodeKey::Valid;
}

// [setup.exit_codes]: checked in the order the author wrote the keys, so that
// the line named is the one to fix.
std::vector<ExitCodeMapping> exitCodeMap(const Reader& r, const toml::table& t, bool passExitCode,
                                         std::vector<std::string>& warnings) {
  const std::string entry = "[setup.exit_codes]";
  // The launcher reads the map only when it passes the setup program's code.
  if (!passExitCode)
    r.fail(t, entry, "exit codes are mapped only with pass_exit_code = true in [setup]; add it or remove the table");
  // Pairs point into the table, which outlives this function.
  std::vector<std::pair<const toml::key*, const toml::node*>> items;
  for (auto&& [key, value] : t) items.emplace_back(&key, &value);
  // Sorting by the key's line and then column puts the keys in the order they were written, so the
  // first error and the "given twice" pairing follow the file.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    const toml::source_position& x = a.first->source().begin;
    const toml::source_position& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  std::vector<ExitCodeMapping> pairs;
  std::map<uint32_t, const toml::key*> seen;
  // Each key must parse as a code, map to an integer 0 to 4294967295, be new, and fit under the
  // pair limit.
  for (const auto& [key, value] : items) {
    std::string name(key->str());
    // `1.5 = 0` reads as a table under "1": name it as written.
    for (const toml::node* v = value; v->is_table() && !v->as_table()->empty(); v = &v->as_table()->begin()->second)
      name += "." + std::string(v->as_table()->begin()->first.str());
    uint32_t from = 0;
    // A dotted key such as "1.5" parses as a table, so it is treated as not an exit code, under
    // the rebuilt name.
    const CodeKey parsed = value->is_table() ? CodeKey::NotInteger : exitCodeKey(name, from);
    if (parsed == CodeKey::NotInteger)
      r.fail(key->source(), entry,
             "'" + name + "' is not an exit code; write it in decimal, as a negative decimal or in 0x hexadecimal");
    if (parsed == CodeKey::OutOfRange)
      r.fail(key->source(), entry,
             name + ": outside the 32-bit exit codes (-2147483648 to 4294967295, or 0x0 to 0xFFFFFFFF)");
    if (!value->is_integer()) r.fail(key->source(), entry, name + ": expected an integer 0 to 4294967295 to exit with");
    // The target must be a TOML integer, so negative targets such as -1 are refused rather than
    // wrapped.
    const int64_t to = value->as_integer()->get();
    if (to < 0 || to > int64_t(0xFFFFFFFFu))
      r.fail(key->source(), entry, name + ": " + std::to_string(to) + " is outside 0 to 4294967295");
    // Duplicates are judged by value, so "255" and "0xFF", or "-1" and "4294967295", clash. The
    // message names the earlier key and its line.
    const auto [earlier, added] = seen.emplace(from, key);
    if (!added)
      r.fail(key->source(), entry,
             name + ": code " + std::to_string(from) + " is given twice (also as '" +
                 std::string(earlier->second->str()) + "' on line " +
                 std::to_string(earlier->second->source().begin.line) + ")");
    // The check runs before the push, so exactly kMaxExitCodeMapPairs pairs are allowed and one
    // more fails.
    if (pairs.size() == kMaxExitCodeMapPairs)
      r.fail(key->source(), entry,
             name + ": more than " + std::to_string(kMaxExitCodeMapPairs) + " codes; the launcher reads at most " +
                 std::to_string(kMaxExitCodeMapPairs));
    pairs.push_back({from, uint32_t(to)});
  }
  // An empty record would read as damaged; an empty table writes none.
  if (pairs.empty()) warnings.push_back(r.where(t, entry) + ": no exit codes; nothing is mapped");
  return pairs;
}

}  // namespace

// "con.txt" -> "CON": the part Windows matches against device names.
static std::string recordStem(const std::string& part) {
  // Keeps the text before the first dot, drops trailing blanks and upper-cases it. For example
  // "aux .log" becomes "aux " and then "AUX".
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = asciiUpper(c);
  return stem;
}

// Why Windows would not create a file or folder by this relative path, or
// empty. The launcher's own rule comes first: inside the workspace.
std::string windowsPathProblem(const std::string& path) {
  // Device names that Windows reserves whatever the extension.
  static const char* const reserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                         "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                         "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  // Paths refused by isSafeRelativePath get a reason here too, so that the message is more
  // specific when a device name is the cause.
  if (path.find('\0') != std::string::npos || !isSafeRelativePath(path.c_str())) {
    // The launcher refuses device names too; name the one found, if any.
    size_t start = 0;
    // Walks each component split on both slash kinds. The test allows the empty last part after a
    // trailing separator.
    while (start <= path.size()) {
      const size_t end = path.find_first_of("\\/", start);
      const std::string stem =
          recordStem(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
      for (const char* name : reserved)
        if (stem == name) return "uses the reserved device name " + std::string(name);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return "is not a relative path inside the target folder";
  }
  // Only paths the launcher would accept reach this point. Each component is checked for the rules
  // Windows applies when creating names.
  size_t start = 0;
  while (true) {
    const size_t end = path.find_first_of("\\/", start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // For example "a//b", or "a/" with a trailing separator.
    if (part.empty()) return "has an empty folder name (two separators in a row, or one at the end)";
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c))
        return std::string("holds a character that Windows refuses in names ('") + c + "')";
    // "." is exempt; any other part ending in '.' or ' ', such as "logs." or "bin ", is refused.
    if (part != "." && (part.back() == '.' || part.back() == ' '))
      return "has a name ending in a dot or a blank, which Windows drops";
    // The device-name test applies to every component, so "data/con.txt" fails on CON.
    std::string stem = recordStem(part);
    for (const char* name : reserved)
      if (stem == name) return "uses the reserved device name " + std::string(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // An empty result means no problem; checkNamed and checkRelative treat it that way.
  return "";
}

namespace {

// For example "a\b\c" gives "a\b", and "file.txt" gives "", which callers read as the top of the
// workspace.
std::string parentOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? "" : path.substr(0, at);
}

// Everything that will stand in the workspace, by the name Windows compares,
// so that two of them at one place are refused.
class WorkspaceLayout {
 public:
  // Indexes the listed directories by their Windows comparison key, so that needFolder can look
  // them up.
  explicit WorkspaceLayout(const Manifest& m) {
    for (size_t i = 0; i < m.directories.size(); ++i) folders_[windowsNameKey(m.directories[i].path)] = i;
  }

  // The first claimant of a key keeps it. A later path that equals it once names are compared
  // without regard to case fails and names the earlier owner.
  void claim(const std::string& path, const std::string& where, const std::string& what) {
    const auto key = windowsNameKey(path);
    auto [it, added] = taken_.emplace(key, what);
    if (!added)
      throw PackError(where + ": '" + path + "' is already taken by " + it->second +
                      " (Windows compares names without regard to case)");
  }
  // The folder must exist when the launcher writes into it.
  void needFolder(const std::string& path, const std::string& where, const std::string& key) const {
    // Only the immediate parent is checked; checkLayout has already required each directory's own
    // parent to come earlier.
    const std::string folder = parentOf(path);
    if (!folder.empty() && !folders_.count(windowsNameKey(folder)))
      throw PackError(where + ": " + key + ": the folder '" + folder +
                      "' is not created by the package; add a [[directory]] with that path");
  }

 private:
  // Maps each directory key to its index in Manifest::directories.
  std::map<std::u32string, size_t> folders_;
  // Maps each claimed key to a text naming its owner, for messages.
  std::map<std::u32string, std::string> taken_;
};

// Throws the first windowsPathProblem reason, if there is one.
void checkNamed(const std::string& where, const std::string& key, const std::string& path) {
  const std::string problem = windowsPathProblem(path);
  if (!problem.empty()) throw PackError(where + ": " + key + ": '" + path + "' " + problem);
}

// Runs after all loading, including directories that trees added, so it sees the full workspace.
// It checks each item's name, parent folder and uniqueness.
void checkLayout(const Manifest& m) {
  WorkspaceLayout layout(m);
  std::map<std::u32string, size_t> seen;
  // Directories are checked in list order, so each one's parent must already be in seen; that is
  // the order the launcher creates them in.
  for (size_t i = 0; i < m.directories.size(); ++i) {
    const DirectoryItem& d = m.directories[i];
    checkNamed(d.where, "path", d.path);
    const auto key = windowsNameKey(d.path);
    if (seen.count(key))
      throw PackError(d.where + ": path: '" + d.path + "' is already directory " + std::to_string(seen[key]) + " (" +
                      m.directories[seen[key]].where + "); the launcher cannot create it twice");
    // For example "a\b" listed before "a" fails with a hint to list "a" first.
    const std::string parent = parentOf(d.path);
    if (!parent.empty() && !seen.count(windowsNameKey(parent)))
      throw PackError(d.where + ": path: '" + d.path + "' comes before its parent '" + parent +
                      "'; list [[directory]] path = '" + parent + "' first");
    seen[key] = i;
    layout.claim(d.path, d.where, "directory " + std::to_string(i));
  }
  // The setup program may not sit in a subfolder, because it is written before any directory is
  // created.
  if (m.setup) {
    checkNamed(m.setup->where, "name", m.setup->name);
    // Any slash in the name is refused here.
    if (!parentOf(m.setup->name).empty())
      throw PackError(m.setup->where + ": name: '" + m.setup->name +
                      "': the setup program is written before any folder exists; give it a plain file name");
    layout.claim(m.setup->name, m.setup->where, "the setup program");
  }
  // The module name is checked by checkRelative in [trust], so only its uniqueness is checked
  // here.
  if (m.module) layout.claim(m.module->name, m.module->where, "the crypto module");
  // A file's workspace path is its directory's path plus a backslash plus its name, and that
  // folder must be one of the directories.
  for (size_t i = 0; i < m.files.size(); ++i) {
    const EntrySource& f = m.files[i];
    checkNamed(f.where, "name", f.name);
    // For example directory "bin" and name "tool.dll" give "bin\tool.dll".
    const std::string path = f.directory ? m.directories[size_t(*f.directory)].path + "\\" + f.name : f.name;
    layout.needFolder(path, f.where, "name");
    layout.claim(path, f.where, "data file " + std::to_string(i) + " (" + f.where + ")");
  }
  // The splash copy is optional. When it is kept, it needs an existing folder and a unique name
  // like any file.
  if (m.splashSaveAs) {
    checkNamed(m.splashSaveAsWhere, "save_as", *m.splashSaveAs);
    layout.needFolder(*m.splashSaveAs, m.splashSaveAsWhere, "save_as");
    layout.claim(*m.splashSaveAs, m.splashSaveAsWhere, "the splash bitmap");
  }
}

// Converts one text for the package, in place.
void encodeText(const std::optional<int>& codepage, std::string& text, const std::string& where,
                const std::string& key) {
  // Without a codepage, only ASCII texts are written, and any other byte fails with a hint to set
  // one.
  if (!codepage) {
    if (!isAscii(text))
      throw PackError(where + ": " + key + ": '" + text +
                      "' is not ASCII; set a top-level codepage (for example codepage = 1252) to write it in the "
                      "Windows code page of the target systems");
    return;
  }
  std::string converted;
  // On failure the text is left unchanged and the message names the code page.
  if (!toCodepage(text, *codepage, converted))
    throw PackError(where + ": " + key + ": '" + text + "' holds a character that code page " +
                    std::to_string(*codepage) + " cannot hold");
  // The text is replaced only after the conversion succeeds.
  text = converted;
}

// Runs after checkLayout, so the layout checks worked on the manifest's UTF-8 texts. Each text is
// then converted in place, and path lengths are checked again in package bytes.
void encodeTexts(Manifest& m) {
  const auto& cp = m.codepage;
  if (m.setup) encodeText(cp, m.setup->name, m.setup->where, "name");
  if (m.arguments) encodeText(cp, *m.arguments, m.setupWhere, "arguments");
  for (DirectoryItem& d : m.directories) encodeText(cp, d.path, d.where, "path");
  for (EntrySource& f : m.files) encodeText(cp, f.name, f.where, "name");
  if (m.module) encodeText(cp, m.module->name, m.module->where, "module");
  if (m.splashSaveAs) encodeText(cp, *m.splashSaveAs, m.splashSaveAsWhere, "save_as");
  // stateOrigins and errmsgOrigins are parallel to the text lists, so index i names the key behind
  // each text.
  if (m.state)
    for (size_t i = 0; i < m.state->size(); ++i)
      encodeText(cp, (*m.state)[i].second, m.stateOrigins[i].where, m.stateOrigins[i].key);
  if (m.errmsg)
    for (size_t i = 0; i < m.errmsg->size(); ++i)
      encodeText(cp, (*m.errmsg)[i].second, m.errmsgOrigins[i].where, m.errmsgOrigins[i].key);
  if (m.client) {
    encodeText(cp, m.client->identity, m.client->where, "identity");
    encodeText(cp, m.client->directory, m.client->where, "directory");
  }
  // Lengths count the package's bytes, not the manifest's.
  auto fits = [](const std::string& path, const std::string& where, const std::string& key) {
    if (path.size() >= size_t(kPathCapacity))
      throw PackError(where + ": " + key + ": longer than 259 characters in the package");
  };
  // A conversion can change the byte count, so the kPathCapacity limit is applied again to the
  // converted paths.
  for (const DirectoryItem& d : m.directories) fits(d.path, d.where, "path");
  for (const EntrySource& f : m.files)
    fits(f.directory ? m.directories[size_t(*f.directory)].path + "\\" + f.name : f.name, f.where,
         "folder and name together");
}

// Turns forward slashes into backslashes and joins with the target. For example "app" and
// "bin/x.dll" give "app\bin\x.dll", and an empty target gives "bin\x.dll".
std::string joinTarget(const std::string& target, const std::string& relative) {
  std::string joined = relative;
  std::replace(joined.begin(), joined.end(), '/', '\\');
  if (target.empty()) return joined;
  return joined.empty() ? target : target + "\\" + joined;
}

// The folder's index, adding it (and its parents before it) when no
// [[directory]] or earlier tree names it.
int32_t folderIndex(Manifest& m, const std::string& path, const std::string& where) {
  // Paths are compared by Windows key, so "Bin" matches an existing "bin".
  for (size_t i = 0; i < m.directories.size(); ++i)
    if (windowsNameKey(m.directories[i].path) == windowsNameKey(path)) return int32_t(i);
  const std::string parent = parentOf(path);
  // Recursing first adds the missing ancestors before the child. For example "a\b\c" with nothing
  // listed adds "a", then "a\b", then "a\b\c", which keeps checkLayout's parent-first rule.
  if (!parent.empty()) folderIndex(m, parent, where);
  // The limit applies to every addition, parents included, and reports the tree's position.
  if (m.directories.size() >= size_t(kMaxDirectories))
    throw PackError(where + ": more than " + std::to_string(kMaxDirectories) + " directories");
  // A directory added this way carries the tree's position as its source.
  m.directories.push_back({path, where});
  return int32_t(m.directories.size() - 1);
}

// Expands one [[tree]] into EntrySources for every file that walkTree finds, creating the folders
// they need.
void addTree(const Reader& r, Manifest& m, const toml::table& t, const std::string& entry) {
  r.allowOnly(t, entry, {"source", "target", "exclude", "compression"});
  const std::string where = r.where(t, entry);
  const std::string source = r.resolve(r.requiredString(t, t, entry, "source"));
  const std::string target = r.string(t, entry, "target").value_or("");
  // Trailing separators are trimmed, so "app/" becomes "app"; the remaining slashes become
  // backslashes.
  std::string trimmed = target;
  while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  std::replace(trimmed.begin(), trimmed.end(), '/', '\\');
  // An empty target means the workspace root and needs no check.
  if (!trimmed.empty()) checkNamed(where, "target", trimmed);
  std::vector<std::string> excludes;
  if (const toml::node* node = t.get("exclude")) {
    const toml::array* list = node->as_array();
    if (!list) r.fail(*node, entry, "exclude: expected a list of globs");
    for (const toml::node& glob : *list) {
      if (!glob.is_string()) r.fail(glob, entry, "exclude: expected a list of globs");
      excludes.push_back(glob.as_string()->get());
    }
  }
  // A tree's compression applies to every file in it, with the top-level compression as the
  // default.
  const Compression compression = r.compression(t, entry, m.compression);
  // walkTree errors are re-thrown with the tree's position and "source:" in front.
  const std::vector<TreeFile> files = [&] {
    try {
      return walkTree(source, excludes);
    } catch (const PackError& e) {
      throw PackError(where + ": source: " + e.what());
    }
  }();
  // An empty tree only warns; loading goes on.
  if (files.empty()) m.warnings.push_back(where + ": the tree adds no files");
  // Recorded with the other inputs, next to inputFiles.
  m.inputFolders.push_back(source);
  // Each file's position reads "[[tree]] i ...: relative", naming the file inside the tree.
  for (const TreeFile& file : files) {
    EntrySource f;
    f.path = file.path;
    f.where = where + ": " + file.relative;
    f.compression = compression;
    const std::string path = joinTarget(trimmed, file.relative);
    // The name is the last backslash-separated part of the joined path, for example "x.dll" from
    // "app\bin\x.dll".
    f.name = path.substr(path.find_last_of('\\') == std::string::npos ? 0 : path.find_last_of('\\') + 1);
    const std::string folder = parentOf(path);
    // Files at the root of the workspace get no directory index.
    if (!folder.empty()) f.directory = folderIndex(m, folder, where);
    m.files.push_back(f);
  }
}

}  // namespace

// With fixture set, the signing_key, key-source and setup requirements are skipped; every other
// check still runs.
Manifest loadManifest(const std::string& path, bool fixture) {
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    if (at.line == 0) throw PackError("cannot read " + path + ": " + std::string(e.description()));
    throw PackError(path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                    std::string(e.description()));
  }
  // The Reader is const and shared by every section below.
  const Reader r(path, fs::u8path(path).parent_path());
  r.allowOnly(root, "top level",
              {"stub", "compression", "codepage", "check_authenticode", "execution_level", "setup", "directory", "file",
               "tree", "splash", "state", "errmsg", "trust", "client", "record"});

  Manifest m;
  m.path = path;
  m.inputFiles.push_back(path);
  // stubWhere keeps the line of the stub key for later messages.
  if (auto stub = r.string(root, "stub", "stub")) {
    m.stub = r.resolve(*stub);
    m.stubWhere = r.where(*root.get("stub"), "stub");
  }
  m.compression = r.compression(root, "top level", Compression::Auto);
  // Only code pages accepted by isSupportedCodepage are allowed; encodeTexts applies the code page
  // at the end.
  if (auto codepage = r.integer(root, "codepage", "codepage")) {
    if (!isSupportedCodepage(int(*codepage)))
      r.fail(*root.get("codepage"), "codepage",
             std::to_string(*codepage) +
                 " is not a Windows ANSI code page qelpack knows (874, 932, 936, 949, 950, "
                 "1250 to 1258)");
    m.codepage = int(*codepage);
  }

  // true and false become 1 and 0; other integers are kept if they fit 32 bits.
  if (const toml::node* node = root.get("check_authenticode")) {
    if (node->is_boolean())
      m.checkAuthenticode = node->as_boolean()->get() ? 1 : 0;
    else if (node->is_integer())
      m.checkAuthenticode = r.int32(*node, "check_authenticode", "check_authenticode", node->as_integer()->get());
    else
      r.fail(*node, "check_authenticode", "expected true, false or an integer");
  }

  if (auto level = r.string(root, "execution_level", "execution_level")) {
    if (*level != "asInvoker" && *level != "highestAvailable" && *level != "requireAdministrator")
      r.fail(*root.get("execution_level"), "execution_level",
             "expected asInvoker, highestAvailable or requireAdministrator");
    m.executionLevel = *level;
  }

  // [setup] is read before the other sections so that m.compression is already set as its
  // fallback.
  if (const toml::node* node = root.get("setup")) {
    const toml::table& t = r.table(*node, "[setup]");
    r.allowOnly(t, "[setup]", {"program", "name", "arguments", "compression", "pass_exit_code", "exit_codes"});
    m.setup = entrySource(r, t, "[setup]", "program", m.compression);
    m.setupWhere = r.where(t, "[setup]");
    m.inputFiles.push_back(m.setup->path);
    if (auto arguments = r.string(t, "[setup]", "arguments")) {
      if (arguments->find('\0') != std::string::npos)
        r.fail(*t.get("arguments"), "[setup]", "arguments: contains a NUL byte");
      m.arguments = *arguments;
    }
    // Read before exit_codes, because the map is refused unless this flag is true.
    m.passExitCode = r.boolean(t, "[setup]", "pass_exit_code");
    if (const toml::node* codes = t.get("exit_codes"))
      m.exitCodes = exitCodeMap(r, r.table(*codes, "[setup.exit_codes]"), m.passExitCode, m.warnings);
  }

  // The count limit is checked on the list as written, before any tree adds directories.
  const auto directories = arrayOfTables(r, root, "directory");
  if (directories.size() > size_t(kMaxDirectories))
    r.fail(*root.get("directory"), "[[directory]]", "more than " + std::to_string(kMaxDirectories) + " directories");
  for (size_t i = 0; i < directories.size(); ++i) {
    const std::string entry = "[[directory]] " + std::to_string(i);
    const toml::table& t = *directories[i];
    r.allowOnly(t, entry, {"path"});
    DirectoryItem d{r.requiredString(t, t, entry, "path"), r.where(t, entry)};
    r.checkRelative(*t.get("path"), entry, "path", d.path);
    m.directories.push_back(d);
  }
  // Only directories listed by the author can be named by [[file]]; the count is taken before any
  // tree adds more.
  const size_t listedDirectories = m.directories.size();

  const auto files = arrayOfTables(r, root, "file");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string entry = "[[file]] " + std::to_string(i);
    const toml::table& t = *files[i];
    r.allowOnly(t, entry, {"source", "name", "directory", "compression"});
    EntrySource f = entrySource(r, t, entry, "source", m.compression);
    m.inputFiles.push_back(f.path);
    if (const toml::node* node = t.get("directory")) {
      // A string names a directory by its path, compared by Windows key; any other type must be an
      // index into the listed directories.
      if (node->is_string()) {
        // A folder by its path: one of the [[directory]]s.
        const std::string folder = node->as_string()->get();
        // The loop stops at the first match.
        for (size_t d = 0; d < listedDirectories && !f.directory; ++d)
          if (windowsNameKey(m.directories[d].path) == windowsNameKey(folder)) f.directory = int32_t(d);
        if (!f.directory) r.fail(*node, entry, "directory: no [[directory]] has the path '" + folder + "'");
      } else {
        // A non-integer value fails inside integer, so index is set when this returns.
        auto index = r.integer(t, entry, "directory");
        if (*index < 0 || *index >= int64_t(listedDirectories))
          r.fail(*node, entry,
                 "directory: index " + std::to_string(*index) + " names no [[directory]] (there are " +
                     std::to_string(listedDirectories) + ")");
        f.directory = int32_t(*index);
      }
      // Checked against the manifest's bytes here; encodeTexts checks the converted bytes again.
      std::string joined = m.directories[size_t(*f.directory)].path + "\\" + f.name;
      if (joined.size() >= size_t(kPathCapacity)) r.fail(t, entry, "directory and name together exceed 259 characters");
    }
    m.files.push_back(f);
  }

  const auto trees = arrayOfTables(r, root, "tree");
  // Trees come after [[file]], so their files follow the listed files in m.files, and the folders
  // they add follow the listed directories.
  for (size_t i = 0; i < trees.size(); ++i) addTree(r, m, *trees[i], "[[tree]] " + std::to_string(i));

  // The splash image is always packed. save_as only asks for it to be kept as a file, and its
  // length is limited to kPathCapacity - 1 bytes.
  if (const toml::node* node = root.get("splash")) {
    const toml::table& t = r.table(*node, "[splash]");
    r.allowOnly(t, "[splash]", {"image", "save_as", "compression"});
    EntrySource s;
    s.where = r.where(t, "[splash]");
    s.path = r.resolve(r.requiredString(t, t, "[splash]", "image"));
    s.compression = r.compression(t, "[splash]", m.compression);
    m.splash = s;
    m.inputFiles.push_back(s.path);
    if (auto saveAs = r.string(t, "[splash]", "save_as")) {
      checkFieldLength(r, *t.get("save_as"), "[splash]", "save_as", *saveAs, size_t(kPathCapacity) - 1);
      m.splashSaveAs = *saveAs;
      m.splashSaveAsWhere = r.where(*t.get("save_as"), "[splash]");
    }
  }

  // The origins lists are filled in the same calls, parallel to the texts.
  if (const toml::node* node = root.get("state")) m.state = stateTexts(r, r.table(*node, "[state]"), m.stateOrigins);
  if (const toml::node* node = root.get("errmsg"))
    m.errmsg = errorTexts(r, r.table(*node, "[errmsg]"), m.errmsgOrigins);

  // [trust] sets up the verification module and its keys. All paths are resolved and recorded as
  // inputs.
  if (const toml::node* node = root.get("trust")) {
    const toml::table& t = r.table(*node, "[trust]");
    r.allowOnly(t, "[trust]", {"module", "public_key", "signing_key", "signer_id"});
    m.trustWhere = r.where(t, "[trust]");
    if (auto module = r.string(t, "[trust]", "module")) {
      EntrySource s;
      s.where = m.trustWhere;
      s.path = r.resolve(*module);
      s.name = baseName(*module);
      // The module is installed under its base name, so only that part is checked.
      r.checkRelative(*t.get("module"), "[trust]", "module", s.name);
      s.compression = m.compression;
      m.module = s;
      m.inputFiles.push_back(s.path);
    }
    if (auto key = r.string(t, "[trust]", "public_key")) m.publicKey = r.resolve(*key);
    if (auto key = r.string(t, "[trust]", "signing_key")) m.signingKey = r.resolve(*key);
    if (m.publicKey) m.inputFiles.push_back(*m.publicKey);
    if (m.signingKey) m.inputFiles.push_back(*m.signingKey);
    // signer_id must be exactly 16 characters from space to '~'.
    if (auto id = r.string(t, "[trust]", "signer_id")) {
      const bool printable = std::all_of(id->begin(), id->end(), [](char c) { return c >= ' ' && c < 0x7f; });
      if (id->size() != 16 || !printable)
        r.fail(*t.get("signer_id"), "[trust]", "signer_id: expected 16 printable ASCII characters, not '" + *id + "'");
      m.signerId = *id;
    }
    // A loaded module with no signatures verifies nothing, silently.
    if (!m.signingKey && !fixture)
      r.fail(t, "[trust]",
             "no signing_key: the launcher would load the module and verify nothing; give the key that signs the "
             "entries");
    // Signatures without a module end every run with error 14.
    if (!m.module)
      r.fail(t, "[trust]", "signing_key without module: the launcher cannot check signatures without the module");
  }
  if (const toml::node* node = root.get("client")) m.client = clientLocator(r, r.table(*node, "[client]"));

  const auto records = arrayOfTables(r, root, "record");
  for (size_t i = 0; i < records.size(); ++i) {
    m.records.push_back(recordItem(r, *records[i], "[[record]] " + std::to_string(i)));
    if (m.records.back().fromFile) m.inputFiles.push_back(m.records.back().file);
  }

  // editDistance of 0 means the key equals the launcher's name exactly.
  const bool executableRecord = std::any_of(m.records.begin(), m.records.end(), [](const RecordItem& item) {
    return editDistance(item.key, QEL_KEY_EXECUTABLE) == 0;
  });
  // The module needs a key: the package's own or the installed client's.
  const bool keyRecord = std::any_of(m.records.begin(), m.records.end(), [](const RecordItem& item) {
    return editDistance(item.key, QEL_KEY_PUBLIC_KEY) == 0 || editDistance(item.key, QEL_KEY_CLIENT_LOCATOR) == 0;
  });
  // Without fixture, a module needs a key source: public_key, [client], or a record under one of
  // the two key names.
  if (m.module && !m.publicKey && !m.client && !keyRecord && !fixture)
    throw PackError(m.trustWhere +
                    ": a module without public_key or [client]: the launcher would have no key to "
                    "verify with and end with error 9");
  // Without fixture, a package needs either [setup] or a record under the executable key.
  if (!m.setup && !executableRecord && !fixture)
    throw PackError(path + ": no [setup]: a package needs a setup program (the launcher would end with error 2)");

  // Layout is checked on the UTF-8 names before encodeTexts converts them.
  checkLayout(m);
  // Converts and rechecks last, so the returned Manifest holds package bytes.
  encodeTexts(m);
  return m;
}
