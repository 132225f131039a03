#include "packer/manifest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "package/file_entry.h"
#include "package/record_keys.h"
#include "packer/pack_error.h"

namespace fs = std::filesystem;

const char* const kStateKeys[14] = {"title",  "message", "stateLabel", "currentFileLabel", "stepLabel", "state1",
                                    "state2", "state3",  "state4",     "state5",           "state6",    "state7",
                                    "step1",  "step2"};

namespace {

class Reader {
 public:
  Reader(std::string file, fs::path folder) : file_(std::move(file)), folder_(std::move(folder)) {}

  std::string where(const toml::node& node, const std::string& entry) const {
    return file_ + ":" + std::to_string(node.source().begin.line) + ": " + entry;
  }
  [[noreturn]] void fail(const toml::node& node, const std::string& entry, const std::string& what) const {
    throw PackError(where(node, entry) + ": " + what);
  }

  void allowOnly(const toml::table& table, const std::string& entry, std::initializer_list<const char*> keys) const {
    for (auto&& [key, value] : table) {
      const std::string name(key.str());
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; }))
        fail(value, entry, "unknown key '" + name + "'");
    }
  }

  const toml::table& table(const toml::node& node, const std::string& entry) const {
    if (!node.is_table()) fail(node, entry, "expected a table");
    return *node.as_table();
  }

  std::optional<std::string> string(const toml::table& t, const std::string& entry, const char* key) const {
    const toml::node* node = t.get(key);
    if (!node) return std::nullopt;
    if (!node->is_string()) fail(*node, entry, std::string(key) + ": expected a string");
    return node->as_string()->get();
  }
  std::string requiredString(const toml::table& t, const toml::node& owner, const std::string& entry,
                             const char* key) const {
    auto value = string(t, entry, key);
    if (!value) fail(owner, entry, std::string("missing '") + key + "'");
    return *value;
  }
  std::optional<int64_t> integer(const toml::table& t, const std::string& entry, const char* key) const {
    const toml::node* node = t.get(key);
    if (!node) return std::nullopt;
    if (!node->is_integer()) fail(*node, entry, std::string(key) + ": expected an integer");
    return node->as_integer()->get();
  }
  int32_t int32(const toml::node& node, const std::string& entry, const char* key, int64_t value) const {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      fail(node, entry, std::string(key) + ": " + std::to_string(value) + " does not fit a 32-bit integer");
    return int32_t(value);
  }
  bool boolean(const toml::table& t, const std::string& entry, const char* key) const {
    const toml::node* node = t.get(key);
    if (!node) return false;
    if (!node->is_boolean()) fail(*node, entry, std::string(key) + ": expected true or false");
    return node->as_boolean()->get();
  }
  Compression compression(const toml::table& t, const std::string& entry, Compression fallback) const {
    auto text = string(t, entry, "compression");
    if (!text) return fallback;
    Compression c;
    if (!parseCompression(*text, c))
      fail(*t.get("compression"), entry,
           "compression: expected \"auto\", \"stored\" or \"deflate\", not \"" + *text + "\"");
    return c;
  }

  std::string resolve(const std::string& path) const { return (folder_ / fs::u8path(path)).u8string(); }

  // A relative path the launcher will accept inside its workspace.
  void checkRelative(const toml::node& node, const std::string& entry, const char* key, const std::string& path) const {
    if (path.find('\0') != std::string::npos || !isSafeRelativePath(path.c_str()))
      fail(node, entry, std::string(key) + ": '" + path + "' is not a relative path inside the target folder");
    if (path.size() >= size_t(kPathCapacity))
      fail(node, entry, std::string(key) + ": '" + path + "' is longer than 259 characters");
  }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
  fs::path folder_;
};

std::string baseName(const std::string& path) { return fs::u8path(path).filename().u8string(); }

std::vector<const toml::table*> arrayOfTables(const Reader& r, const toml::table& root, const char* key) {
  std::vector<const toml::table*> out;
  const toml::node* node = root.get(key);
  if (!node) return out;
  if (!node->is_array_of_tables()) r.fail(*node, key, std::string("expected [[") + key + "]] tables");
  for (const toml::node& item : *node->as_array()) out.push_back(item.as_table());
  return out;
}

EntrySource entrySource(const Reader& r, const toml::table& t, const std::string& entry, const char* sourceKey,
                        Compression fallback) {
  EntrySource source;
  source.where = r.where(t, entry);
  const std::string given = r.requiredString(t, t, entry, sourceKey);
  source.path = r.resolve(given);
  source.name = baseName(given);
  if (auto name = r.string(t, entry, "name")) source.name = *name;
  r.checkRelative(t.get("name") ? *t.get("name") : t, entry, "name", source.name);
  source.compression = r.compression(t, entry, fallback);
  return source;
}

// "general", "14", "errmsg_general" and "errmsg_0000014" are accepted; the
// record always carries the launcher's own spelling.
IniValues errorTexts(const Reader& r, const toml::table& t) {
  const std::string entry = "[errmsg]";
  std::string general;
  bool hasGeneral = false;
  std::map<int32_t, std::string> byCode;
  for (auto&& [key, value] : t) {
    std::string name(key.str());
    if (!value.is_string()) r.fail(value, entry, name + ": expected a string");
    const std::string text = value.as_string()->get();
    if (name == "general" || name == "errmsg_general") {
      if (hasGeneral) r.fail(value, entry, name + ": the general text is given twice");
      general = text;
      hasGeneral = true;
      continue;
    }
    std::string digits = name.rfind("errmsg_", 0) == 0 && name.size() == 14 ? name.substr(7) : name;
    const bool numeric = !digits.empty() && digits.size() <= 7 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int32_t code = numeric ? int32_t(std::stol(digits)) : 0;
    if (code < 1)
      r.fail(value, entry, "unknown key '" + name + "' (use general, an error code 1 to 9999999, or errmsg_0000014)");
    if (!byCode.emplace(code, text).second)
      r.fail(value, entry, name + ": error code " + std::to_string(code) + " is given twice");
  }
  IniValues values;
  if (hasGeneral) values.emplace_back("errmsg_general", general);
  for (const auto& [code, text] : byCode) {
    char key[24];
    std::snprintf(key, sizeof key, "errmsg_%07d", int(code));
    values.emplace_back(key, text);
  }
  return values;
}

IniValues stateTexts(const Reader& r, const toml::table& t) {
  const std::string entry = "[state]";
  for (auto&& [key, value] : t) {
    const std::string name(key.str());
    if (std::none_of(std::begin(kStateKeys), std::end(kStateKeys), [&](const char* k) { return name == k; }))
      r.fail(value, entry, "unknown key '" + name + "'");
    if (!value.is_string()) r.fail(value, entry, name + ": expected a string");
  }
  IniValues values;
  for (const char* key : kStateKeys)
    if (auto text = r.string(t, entry, key)) values.emplace_back(key, *text);
  return values;
}

Bytes hexBytes(const Reader& r, const toml::node& node, const std::string& entry, const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-') continue;
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) r.fail(node, entry, std::string("hex: '") + c + "' is not a hexadecimal digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) r.fail(node, entry, "hex: odd number of digits");
  return out;
}

// A key the launcher can look up: printable ASCII, and not "#123", which
// FindResource would take for a numeric ID.
void checkRecordKey(const Reader& r, const toml::node& node, const std::string& entry, const std::string& key) {
  const bool printable = std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (key.empty() || !printable || key[0] == '#')
    r.fail(node, entry, "key: '" + key + "' is not a usable record key (printable ASCII, not starting with '#')");
}

RecordItem recordItem(const Reader& r, const toml::table& t, const std::string& entry) {
  r.allowOnly(t, entry, {"key", "file", "text", "hex", "int", "compression", "raw", "override"});
  RecordItem item;
  item.where = r.where(t, entry);
  item.key = r.requiredString(t, t, entry, "key");
  checkRecordKey(r, *t.get("key"), entry, item.key);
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
    const int32_t value = r.int32(*t.get("int"), entry, "int", *r.integer(t, entry, "int"));
    item.bytes.resize(4);
    for (int i = 0; i < 4; ++i) item.bytes[size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
  }
  item.raw = r.boolean(t, entry, "raw");
  item.replaces = r.boolean(t, entry, "override");
  if (item.raw && t.contains("compression"))
    r.fail(*t.get("compression"), entry, "compression has no meaning for a raw record");
  item.compression = r.compression(t, entry, Compression::Auto);
  return item;
}

void checkFieldLength(const Reader& r, const toml::node& node, const std::string& entry, const char* key,
                      const std::string& value, size_t most) {
  if (value.find('\0') != std::string::npos) r.fail(node, entry, std::string(key) + ": contains a NUL byte");
  if (value.size() > most)
    r.fail(node, entry,
           std::string(key) + ": " + std::to_string(value.size()) + " bytes, at most " + std::to_string(most) + " fit");
}

ClientLocatorItem clientLocator(const Reader& r, const toml::table& t) {
  const std::string entry = "[client]";
  r.allowOnly(t, entry, {"identity", "key_id", "directory", "file_code"});
  ClientLocatorItem c;
  c.where = r.where(t, entry);
  c.identity = r.requiredString(t, t, entry, "identity");
  c.keyId = r.requiredString(t, t, entry, "key_id");
  c.directory = r.requiredString(t, t, entry, "directory");
  c.fileCode = r.requiredString(t, t, entry, "file_code");
  checkFieldLength(r, *t.get("identity"), entry, "identity", c.identity, 80);
  checkFieldLength(r, *t.get("directory"), entry, "directory", c.directory, 128);
  checkFieldLength(r, *t.get("file_code"), entry, "file_code", c.fileCode, 3);
  const bool hex16 = c.keyId.size() == 16 && std::all_of(c.keyId.begin(), c.keyId.end(), [](char ch) {
                       return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
                     });
  if (!hex16) r.fail(*t.get("key_id"), entry, "key_id: expected 16 hexadecimal digits, not '" + c.keyId + "'");
  return c;
}

}  // namespace

Manifest loadManifest(const std::string& path) {
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    if (at.line == 0) throw PackError("cannot read " + path + ": " + std::string(e.description()));
    throw PackError(path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                    std::string(e.description()));
  }
  const Reader r(path, fs::u8path(path).parent_path());
  r.allowOnly(root, "top level",
              {"stub", "compression", "check_authenticode", "execution_level", "setup", "directory", "file", "splash",
               "state", "errmsg", "trust", "client", "record"});

  Manifest m;
  m.path = path;
  if (auto stub = r.string(root, "stub", "stub")) {
    m.stub = r.resolve(*stub);
    m.stubWhere = r.where(*root.get("stub"), "stub");
  }
  m.compression = r.compression(root, "top level", Compression::Auto);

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

  if (const toml::node* node = root.get("setup")) {
    const toml::table& t = r.table(*node, "[setup]");
    r.allowOnly(t, "[setup]", {"program", "name", "arguments", "compression"});
    m.setup = entrySource(r, t, "[setup]", "program", m.compression);
    m.setupWhere = r.where(t, "[setup]");
    if (auto arguments = r.string(t, "[setup]", "arguments")) {
      if (arguments->find('\0') != std::string::npos)
        r.fail(*t.get("arguments"), "[setup]", "arguments: contains a NUL byte");
      m.arguments = *arguments;
    }
  }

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

  const auto files = arrayOfTables(r, root, "file");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string entry = "[[file]] " + std::to_string(i);
    const toml::table& t = *files[i];
    r.allowOnly(t, entry, {"source", "name", "directory", "compression"});
    EntrySource f = entrySource(r, t, entry, "source", m.compression);
    if (auto index = r.integer(t, entry, "directory")) {
      if (*index < 0 || *index >= int64_t(m.directories.size()))
        r.fail(*t.get("directory"), entry,
               "directory: index " + std::to_string(*index) + " names no [[directory]] (there are " +
                   std::to_string(m.directories.size()) + ")");
      f.directory = int32_t(*index);
      std::string joined = m.directories[size_t(*index)].path + "\\" + f.name;
      if (joined.size() >= size_t(kPathCapacity)) r.fail(t, entry, "directory and name together exceed 259 characters");
    }
    m.files.push_back(f);
  }

  if (const toml::node* node = root.get("splash")) {
    const toml::table& t = r.table(*node, "[splash]");
    r.allowOnly(t, "[splash]", {"image", "save_as", "compression"});
    EntrySource s;
    s.where = r.where(t, "[splash]");
    s.path = r.resolve(r.requiredString(t, t, "[splash]", "image"));
    s.compression = r.compression(t, "[splash]", m.compression);
    m.splash = s;
    if (auto saveAs = r.string(t, "[splash]", "save_as")) {
      checkFieldLength(r, *t.get("save_as"), "[splash]", "save_as", *saveAs, size_t(kPathCapacity) - 1);
      m.splashSaveAs = *saveAs;
    }
  }

  if (const toml::node* node = root.get("state")) m.state = stateTexts(r, r.table(*node, "[state]"));
  if (const toml::node* node = root.get("errmsg")) m.errmsg = errorTexts(r, r.table(*node, "[errmsg]"));

  if (const toml::node* node = root.get("trust")) {
    const toml::table& t = r.table(*node, "[trust]");
    r.allowOnly(t, "[trust]", {"module", "public_key", "signing_key", "signer_id"});
    m.trustWhere = r.where(t, "[trust]");
    if (auto module = r.string(t, "[trust]", "module")) {
      EntrySource s;
      s.where = m.trustWhere;
      s.path = r.resolve(*module);
      s.name = baseName(*module);
      r.checkRelative(*t.get("module"), "[trust]", "module", s.name);
      s.compression = m.compression;
      m.module = s;
    }
    if (auto key = r.string(t, "[trust]", "public_key")) m.publicKey = r.resolve(*key);
    if (auto key = r.string(t, "[trust]", "signing_key")) m.signingKey = r.resolve(*key);
    if (auto id = r.string(t, "[trust]", "signer_id")) {
      const bool printable = std::all_of(id->begin(), id->end(), [](char c) { return c >= ' ' && c < 0x7f; });
      if (id->size() != 16 || !printable)
        r.fail(*t.get("signer_id"), "[trust]", "signer_id: expected 16 printable ASCII characters, not '" + *id + "'");
      m.signerId = *id;
    }
  }
  if (const toml::node* node = root.get("client")) m.client = clientLocator(r, r.table(*node, "[client]"));

  const auto records = arrayOfTables(r, root, "record");
  for (size_t i = 0; i < records.size(); ++i)
    m.records.push_back(recordItem(r, *records[i], "[[record]] " + std::to_string(i)));
  return m;
}
