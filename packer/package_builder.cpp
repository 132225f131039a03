#include "packer/package_builder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "package/record_format.h"
#include "package/record_keys.h"
#include "packer/file_entry_writer.h"
#include "packer/pack_error.h"
#include "packer/package_reader.h"
#include "packer/pe_resources.h"
#include "packer/signing.h"
#include "packer/splash_check.h"
#include "trust/client_format.h"
#include "trust/package_key_id.h"

namespace {

// Runs `step`; a PackError it throws gets `where` in front.
template <typename Step>
auto at(const std::string& where, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const PackError& e) {
    throw PackError(where + ": " + e.what());
  }
}

Bytes int32Payload(int32_t value) {
  Bytes b(4);
  writeLe32(b.data(), value);
  return b;
}

Bytes textWithNul(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

std::string indexedKey(const char* format, size_t index) {
  char key[32];
  std::snprintf(key, sizeof key, format, int(index));
  return key;
}

// Records whose payload is compressed last, all at once, on every core: each
// record on its own, so the bytes do not depend on the order of the work.
class RecordList {
 public:
  explicit RecordList(int level) : level_(level) {}
  void add(const std::string& key, Bytes payload, Compression compression) {
    checkRecordPayloadSize(payload.size());
    index_[recordResourceName(key)] = records_.size();
    records_.push_back({{key, {}}, std::move(payload), compression, true});
  }
  void addResource(const std::string& key, Bytes resource) {
    index_[recordResourceName(key)] = records_.size();
    records_.push_back({{key, std::move(resource)}, {}, Compression::Stored, false});
  }
  // Puts a finished resource in place of the record `key`; false when the
  // list has no such record.
  bool replace(const std::string& key, Bytes resource) {
    auto it = index_.find(recordResourceName(key));
    if (it == index_.end()) return false;
    Pending& p = records_[it->second];
    p.record.resource = std::move(resource);
    Bytes().swap(p.payload);
    p.pending = false;
    return true;
  }
  bool contains(const std::string& key) const { return index_.count(recordResourceName(key)) != 0; }

  std::vector<PackageRecord> take() {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
      for (size_t i; (i = next++) < records_.size();) {
        Pending& p = records_[i];
        if (!p.pending) continue;
        try {
          p.record.resource = encodeRecord(p.payload, p.compression, level_);
        } catch (...) {
          std::lock_guard<std::mutex> hold(failureLock);
          if (!failure) failure = std::current_exception();
        }
        Bytes().swap(p.payload);
      }
    };
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& w : workers) w.join();
    if (failure) std::rethrow_exception(failure);
    std::vector<PackageRecord> out;
    out.reserve(records_.size());
    for (Pending& p : records_) out.push_back(std::move(p.record));
    return out;
  }

 private:
  struct Pending {
    PackageRecord record;
    Bytes payload;
    Compression compression;
    bool pending;
  };
  int level_;
  std::vector<Pending> records_;
  std::map<std::string, size_t> index_;
};

std::string defaultSignerId(const Manifest& m) {
  if (m.signerId) return *m.signerId;
  // With no key in the package the launcher takes the installed client's key
  // and signs off with its key identifier in upper case.
  if (m.client && !m.publicKey) {
    std::string id = m.client->keyId;
    for (char& c : id) c = asciiUpper(c);
    return id;
  }
  return kPackageKeyIdentifier;
}

}  // namespace

std::string recordResourceName(const std::string& key) {
  std::string name = key;
  for (char& c : name) c = asciiUpper(c);
  return name;
}

Bytes buildClientLocator(const ClientLocatorItem& client) {
  Bytes record(kLocatorSize, 0);
  auto place = [&record](const std::string& field, size_t offset, size_t width) {
    if (field.size() > width) throw PackError("field '" + field + "' exceeds " + std::to_string(width) + " bytes");
    std::copy(field.begin(), field.end(), record.begin() + long(offset));
  };
  place(client.identity, kLocatorIdentityOffset, kLocatorIdentityLength);
  place(client.keyId, kLocatorKeyIdOffset, kLocatorKeyIdLength);
  place(client.directory, kLocatorDirectoryOffset, kLocatorDirectoryLength);
  place(client.fileCode, kLocatorFileCodeOffset, kLocatorFileCodeLength);
  return record;
}

std::vector<PackageRecord> buildPackageRecords(const Manifest& m, int level, std::vector<std::string>* warnings) {
  auto warn = [warnings](const std::string& text) {
    if (warnings)
      warnings->push_back(text);
    else
      std::cerr << "qelpack: warning: " << text << '\n';
  };
  RecordList records(level);
  std::vector<std::pair<std::string, Bytes>> entries;  // what gets signed, kept only when signing

  auto addEntry = [&](const std::string& key, const EntrySource& source, bool signable) {
    Bytes entry = at(source.where, [&] { return buildFileEntryFromFile(source.name, source.path, source.directory); });
    if (signable && m.signingKey) entries.emplace_back(key, entry);
    at(source.where, [&] { records.add(key, std::move(entry), source.compression); });
  };

  if (m.module) addEntry(QEL_KEY_CRYPTO_MODULE, *m.module, false);
  if (m.publicKey)
    records.add(QEL_KEY_PUBLIC_KEY, at(m.trustWhere + ": public_key", [&] { return publicKeyRecord(*m.publicKey); }),
                Compression::Stored);
  if (m.client)
    records.add(QEL_KEY_CLIENT_LOCATOR, at(m.client->where, [&] { return buildClientLocator(*m.client); }),
                m.compression);
  if (m.checkAuthenticode)
    records.add(QEL_KEY_CHECK_AUTHENTICODE, int32Payload(*m.checkAuthenticode), Compression::Stored);

  if (m.setup) {
    addEntry(QEL_KEY_EXECUTABLE, *m.setup, true);
    if (m.arguments) records.add(QEL_KEY_STARTUP, textWithNul(*m.arguments), m.compression);
    if (m.passExitCode) records.add(QEL_KEY_PASS_EXIT_CODE, int32Payload(1), Compression::Stored);
  }

  if (!m.directories.empty()) {
    records.add(QEL_KEY_DIR_COUNT, int32Payload(int32_t(m.directories.size())), Compression::Stored);
    for (size_t i = 0; i < m.directories.size(); ++i)
      records.add(indexedKey(QEL_KEY_DIR_FORMAT, i), textWithNul(m.directories[i].path), m.compression);
  }
  records.add(QEL_KEY_DATA_COUNT, int32Payload(int32_t(m.files.size())), Compression::Stored);
  for (size_t i = 0; i < m.files.size(); ++i) {
    const std::string key = indexedKey(QEL_KEY_DATA_FORMAT, i);
    addEntry(key, m.files[i], true);
  }

  if (m.splash) {
    const Bytes image = at(m.splash->where + ": image", [&] { return readFileBytes(m.splash->path); });
    const SplashCheck check = checkSplashImage(image);
    if (!check.error.empty() && m.splashSaveAs)
      throw PackError(m.splash->where + ": image: " + m.splash->path + ": the launcher cannot decode it (" +
                      check.error + "), so it cannot save it as '" + *m.splashSaveAs + "'");
    if (!check.error.empty())
      warn(m.splash->where + ": image: " + m.splash->path + ": the launcher cannot decode it (" + check.error +
           "); the package will show no splash");
    if (!check.warning.empty()) warn(m.splash->where + ": image: " + m.splash->path + ": " + check.warning);
    records.add(QEL_KEY_SPLASH, image, m.splash->compression);
    if (m.splashSaveAs) records.add(QEL_KEY_SPLASH_EXPORT, textWithNul(*m.splashSaveAs), m.compression);
  }
  if (m.state) {
    records.add(QEL_KEY_STATE_TEXTS, at(m.path + ": [state]", [&] { return buildIniText("state", *m.state); }),
                m.compression);
    std::string missing;
    for (const char* key : kStateKeys) {
      bool present = false;
      for (const auto& kv : *m.state) present = present || (kv.first == key && !kv.second.empty());
      if (!present) missing += std::string(missing.empty() ? "" : ", ") + key;
    }
    if (!missing.empty())
      warn(m.path + ": [state] has no text for " + missing + "; the launcher will show no progress window");
  }
  if (m.errmsg)
    records.add(QEL_KEY_ERROR_TEXTS, at(m.path + ": [errmsg]", [&] { return buildIniText("errmsg", *m.errmsg); }),
                m.compression);

  if (m.module && !m.signingKey && m.setup)
    std::cerr << "qelpack: warning: " << m.trustWhere
              << ": module without signing_key; the launcher refuses every unsigned entry once the module is loaded\n";
  if (m.signingKey) {
    const std::string where = m.trustWhere + ": signing_key";
    const auto signer = at(where, [&] { return std::make_unique<EntrySigner>(*m.signingKey); });
    // Naming the key files only: the key's bytes never reach a message.
    if (m.publicKey && !at(where, [&] { return signer->matchesPublicKey(*m.publicKey); }))
      throw PackError(where + ": the key does not belong to public_key; the launcher would refuse every signature");
    const std::string signerId = defaultSignerId(m);
    for (const auto& [key, entry] : entries)
      records.add(key + QEL_KEY_SIGNATURE_SUFFIX,
                  at(m.trustWhere + ": signing " + key, [&, &entry = entry] { return signer->sign(entry, signerId); }),
                  Compression::Stored);
  }

  std::map<std::string, size_t> given;  // [[record]] keys seen so far
  for (size_t i = 0; i < m.records.size(); ++i) {
    const RecordItem& item = m.records[i];
    const std::string name = recordResourceName(item.key);
    if (!given.emplace(name, i).second)
      throw PackError(item.where + ": key '" + item.key + "' is already given by [[record]] " +
                      std::to_string(given[name]));
    const bool existing = records.contains(item.key);
    if (existing && !item.replaces)
      throw PackError(item.where + ": key '" + item.key +
                      "' duplicates a record the manifest already generates (set override = true to replace it)");
    if (!existing && item.replaces)
      throw PackError(item.where + ": override = true, but the manifest generates no record '" + item.key + "'");
    const Bytes payload = item.fromFile ? at(item.where, [&] { return readFileBytes(item.file); }) : item.bytes;
    Bytes resource =
        item.raw ? payload : at(item.where, [&] { return encodeRecord(payload, item.compression, level); });
    if (existing)
      records.replace(item.key, std::move(resource));
    else
      records.addResource(item.key, std::move(resource));
  }
  return records.take();
}

namespace {

constexpr uint16_t kApplicationManifestType = 24;  // RT_MANIFEST
constexpr uint16_t kProcessManifestId = 1;         // the one Windows reads for an .exe

// The stub's application manifest with another execution level.
std::string applicationManifest(const std::string& level) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
         "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
         "    <security>\n"
         "      <requestedPrivileges>\n"
         "        <requestedExecutionLevel level=\"" +
         level +
         "\" uiAccess=\"false\"/>\n"
         "      </requestedPrivileges>\n"
         "    </security>\n"
         "  </trustInfo>\n"
         "</assembly>\n";
}

// Replaces every language of the process manifest by one in the stub's
// language (neutral when it has none).
void replaceApplicationManifest(std::vector<Resource>& resources, const std::string& level) {
  uint16_t language = 0;
  for (auto it = resources.begin(); it != resources.end();) {
    if (resourceIdEqual(it->type, ResourceId::fromId(kApplicationManifestType)) &&
        resourceIdEqual(it->name, ResourceId::fromId(kProcessManifestId))) {
      language = it->language;
      it = resources.erase(it);
    } else {
      ++it;
    }
  }
  Resource manifest;
  manifest.type = ResourceId::fromId(kApplicationManifestType);
  manifest.name = ResourceId::fromId(kProcessManifestId);
  manifest.language = language;
  const std::string text = applicationManifest(level);
  manifest.data.assign(text.begin(), text.end());
  resources.push_back(std::move(manifest));
}

}  // namespace

Bytes buildPackage(const Manifest& m, const std::string& stubPath, int level, std::vector<std::string>* warnings) {
  std::string stub = stubPath;
  std::string where = "--stub";
  if (stub.empty()) {
    if (m.stub.empty()) throw PackError(m.path + ": no stub: set 'stub' in the manifest or pass --stub");
    stub = m.stub;
    where = m.stubWhere;
  }
  const Bytes image = at(where, [&] { return readFileBytes(stub); });
  std::vector<Resource> resources = at(where, [&] { return readResources(image, stub); });
  const ResourceId qelType = ResourceId::fromName(kRecordType);
  for (const Resource& r : resources)
    if (resourceIdEqual(r.type, qelType))
      throw PackError(where + ": " + stub + ": the stub already carries package records (" + r.name.text() +
                      "); pack the plain stub, not a package");

  if (m.executionLevel) replaceApplicationManifest(resources, *m.executionLevel);

  for (PackageRecord& record : buildPackageRecords(m, level, warnings)) {
    Resource r;
    r.type = qelType;
    r.name = ResourceId::fromName(recordResourceName(record.key));
    r.language = 0;
    r.data = std::move(record.resource);
    resources.push_back(std::move(r));
  }
  return at(where, [&] { return writeResources(image, resources, stub); });
}

namespace {

namespace fs = std::filesystem;

fs::path absoluteForm(const std::string& path) {
  std::error_code ignored;
  return fs::weakly_canonical(fs::absolute(fs::u8path(path)), ignored);
}

// The output must not replace an input, nor land where a tree will pick it
// up the next time.
void checkOutputIsNoInput(const Manifest& m, const std::string& stub, const std::string& output) {
  const fs::path target = absoluteForm(output);
  std::vector<std::string> files = m.inputFiles;
  if (!stub.empty()) files.push_back(stub);
  for (const std::string& input : files)
    if (absoluteForm(input) == target)
      throw PackError("-o " + output + ": is an input of the build (" + input + "); choose another output file");
  for (const std::string& folder : m.inputFolders) {
    const std::string base = absoluteForm(folder).string() + "/";
    if (target.string().compare(0, base.size(), base) == 0)
      throw PackError("-o " + output + ": lies inside the [[tree]] folder " + folder +
                      "; a later build would pack the package into itself");
  }
}

}  // namespace

BuildSummary buildPackageFile(const std::string& manifestPath, const std::string& outputPath,
                              const std::string& stubPath, const BuildOptions& options) {
  const Manifest manifest = loadManifest(manifestPath, options.testFixture);
  checkOutputIsNoInput(manifest, stubPath.empty() ? manifest.stub : stubPath, outputPath);
  std::vector<std::string> warnings = manifest.warnings;
  const Bytes package = buildPackage(manifest, stubPath, options.level, &warnings);
  for (const std::string& w : warnings)
    if (options.warn) options.warn(w);
  if (options.warningsAreErrors && !warnings.empty())
    throw PackError(std::to_string(warnings.size()) + " warning(s) treated as errors (--werror); nothing written");
  writeFileAtomically(outputPath, package);

  BuildSummary summary;
  summary.dataFiles = manifest.files.size();
  summary.directories = manifest.directories.size();
  summary.records = readPackageRecords(package, outputPath).size();
  std::error_code ignored;
  if (manifest.setup) summary.inputBytes += fs::file_size(fs::u8path(manifest.setup->path), ignored);
  for (const EntrySource& f : manifest.files) {
    const auto size = fs::file_size(fs::u8path(f.path), ignored);
    if (!ignored) summary.inputBytes += size;
  }
  summary.packageBytes = package.size();
  return summary;
}
