#include "packer/package_builder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "package/exit_code_map.h"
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

// A record before it is encoded: the payload in memory, or a file entry
// whose data is read only when its turn comes.
struct RecordPlan {
  std::string key;
  std::string where;  // in front of a failure to read or encode
  Bytes payload;      // the payload, or the file entry's fields and name
  std::string path;   // when set, the file's data follows `payload`
  uint64_t fileSize = 0;
  Compression compression = Compression::Stored;
  bool raw = false;        // the payload is the finished resource
  bool kept = true;        // false once a [[record]] took its place
  bool signable = false;   // its digest block is needed
  size_t signatureOf = 0;  // for a signature record: the signed record's index + 1
  // Filled in by the encoding.
  Bytes digestBlock;
  uint64_t spillOffset = 0;
  uint32_t resourceSize = 0;

  uint64_t payloadSize() const { return payload.size() + fileSize; }
  bool hasWork() const { return signatureOf == 0 && (kept || signable); }
};

Bytes readPayload(const RecordPlan& p) {
  if (p.path.empty()) return p.payload;
  Bytes entry(p.payload.size() + p.fileSize);
  std::copy(p.payload.begin(), p.payload.end(), entry.begin());
  readFileInto(p.path, entry.data() + p.payload.size(), p.fileSize);
  return entry;
}

// Every record of the package, in the order they were added; the bytes do not
// depend on that order, nor on the order of the work.
class RecordList {
 public:
  void add(const std::string& key, Bytes payload, Compression compression, const std::string& where = "") {
    RecordPlan p;
    p.key = key;
    p.where = where;
    p.payload = std::move(payload);
    p.compression = compression;
    push(std::move(p));
  }
  // The file's size is checked here; its bytes are read when encoded.
  void addFileEntry(const std::string& key, const EntrySource& source, bool signable) {
    RecordPlan p;
    p.key = key;
    p.where = source.where;
    p.path = source.path;
    p.fileSize = at(source.where, [&] { return fileSizeOf(source.path); });
    p.payload = at(source.where, [&] { return buildFileEntryHead(source.name, p.fileSize, source.directory); });
    p.compression = source.compression;
    p.signable = signable;
    push(std::move(p));
  }
  // A stored 128-byte signature of the record `signed`, made once its digest is known.
  void addSignature(const std::string& key, const std::string& signedKey) {
    RecordPlan p;
    p.key = key;
    p.signatureOf = index_.at(recordResourceName(signedKey)) + 1;
    push(std::move(p));
  }
  // A [[record]] item: `raw` takes the payload as the resource.
  void addItem(const std::string& key, const std::string& where, Bytes payload, const std::string& path,
               uint64_t fileSize, Compression compression, bool raw) {
    auto it = index_.find(recordResourceName(key));
    if (it != index_.end()) {
      // A replaced entry is still read for its digest: its signature covers it.
      RecordPlan& old = plans_[it->second];
      old.kept = false;
      if (!old.signable) {
        Bytes().swap(old.payload);
        old.path.clear();
        old.fileSize = 0;
      }
    }
    RecordPlan p;
    p.key = key;
    p.where = where;
    p.payload = std::move(payload);
    p.path = path;
    p.fileSize = fileSize;
    p.compression = compression;
    p.raw = raw;
    push(std::move(p));
  }
  bool contains(const std::string& key) const { return index_.count(recordResourceName(key)) != 0; }
  std::vector<RecordPlan>& plans() { return plans_; }

 private:
  void push(RecordPlan p) {
    if (p.signatureOf == 0) at(p.where, [&] { checkRecordPayloadSize(p.payloadSize()); });
    index_[recordResourceName(p.key)] = plans_.size();
    plans_.push_back(std::move(p));
  }
  std::vector<RecordPlan> plans_;
  std::map<std::string, size_t> index_;
};

// Encodes every record into the spill file, the largest first. A record cut
// into pieces (every record at levels 1 to 9, a large one at 10 to 12) has
// every core on its pieces and goes alone; the others go on `threads`
// workers, each starting a record only while the payloads in flight stay
// within `inFlightLimit`, or when nothing else is in flight: memory follows
// the largest record, not the whole input.
void encodeRecords(std::vector<RecordPlan>& plans, int level, unsigned threads, uint64_t inFlightLimit,
                   size_t parserPieceSize, const std::string* signerId, SpillFile& spill) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<size_t> alone, shared;
  {
    std::vector<size_t> order;
    for (size_t i = 0; i < plans.size(); ++i)
      if (plans[i].hasWork()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return plans[a].payloadSize() > plans[b].payloadSize(); });
    for (size_t i : order) {
      const RecordPlan& p = plans[i];
      const bool compressed = p.kept && !p.raw && p.compression != Compression::Stored;
      (compressed && cutsIntoPieces(p.payloadSize(), level, parserPieceSize) ? alone : shared).push_back(i);
    }
  }

  std::mutex lock;
  auto encode = [&](RecordPlan& p, unsigned encoderThreads) {
    Bytes payload = at(p.where, [&] { return readPayload(p); });
    if (p.signable && signerId) p.digestBlock = signedDigestBlock(payload, *signerId);
    if (p.kept && p.raw) {
      std::lock_guard<std::mutex> hold(lock);
      p.spillOffset = spill.append(payload);
      p.resourceSize = uint32_t(payload.size());
    } else if (p.kept) {
      // Straight from the encoder's parts into the spill file.
      const EncodedRecord record = at(
          p.where, [&] { return encodeRecordParts(payload, p.compression, level, encoderThreads, parserPieceSize); });
      std::lock_guard<std::mutex> hold(lock);
      p.spillOffset = spill.size();
      record.emit([&](const uint8_t* data, size_t size) { spill.append(data, size); });
      p.resourceSize = uint32_t(record.size());
    }
  };
  for (size_t i : alone) encode(plans[i], threads);

  std::condition_variable changed;
  size_t next = 0;
  uint64_t inFlight = 0;
  std::exception_ptr failure;
  auto work = [&] {
    for (;;) {
      size_t i;
      uint64_t size;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] {
          return failure || next == shared.size() || inFlight == 0 ||
                 inFlight + plans[shared[next]].payloadSize() <= inFlightLimit;
        });
        if (failure || next == shared.size()) return;
        i = shared[next++];
        size = plans[i].payloadSize();
        inFlight += size;
      }
      try {
        encode(plans[i], 1);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        inFlight -= size;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& w : pool) w.join();
  if (failure) std::rethrow_exception(failure);
}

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

namespace {

// What the package will hold, with nothing read but the small inputs: the
// records, and the key that signs the entries once their digests are known.
struct PackagePlan {
  RecordList records;
  std::unique_ptr<EntrySigner> signer;
  std::string signerId;
};

PackagePlan planPackageRecords(const Manifest& m, std::vector<std::string>& warningList) {
  std::vector<std::string>* warnings = &warningList;
  auto warn = [warnings](const std::string& text) {
    if (warnings)
      warnings->push_back(text);
    else
      std::cerr << "qelpack: warning: " << text << '\n';
  };
  PackagePlan plan;
  RecordList& records = plan.records;
  std::vector<std::string> signedKeys;

  auto addEntry = [&](const std::string& key, const EntrySource& source, bool signable) {
    records.addFileEntry(key, source, signable && m.signingKey);
    if (signable && m.signingKey) signedKeys.push_back(key);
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
    if (!m.exitCodes.empty()) records.add(QEL_KEY_EXIT_CODE_MAP, encodeExitCodeMap(m.exitCodes), Compression::Stored);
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
    auto signer = at(where, [&] { return std::make_unique<EntrySigner>(*m.signingKey); });
    // Naming the key files only: the key's bytes never reach a message.
    if (m.publicKey && !at(where, [&] { return signer->matchesPublicKey(*m.publicKey); }))
      throw PackError(where + ": the key does not belong to public_key; the launcher would refuse every signature");
    plan.signerId = defaultSignerId(m);
    for (const std::string& key : signedKeys) records.addSignature(key + QEL_KEY_SIGNATURE_SUFFIX, key);
    plan.signer = std::move(signer);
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
    // Only the size now; the bytes when the record is encoded.
    const uint64_t fileSize = item.fromFile ? at(item.where, [&] { return fileSizeOf(item.file); }) : 0;
    records.addItem(item.key, item.where, item.fromFile ? Bytes() : item.bytes, item.fromFile ? item.file : "",
                    fileSize, item.compression, item.raw);
  }
  return plan;
}

}  // namespace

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

namespace {

// The stub's resources, with the execution level applied; the stub must be
// plain.
std::vector<Resource> stubResources(const Manifest& m, const Bytes& image, const std::string& stub,
                                    const std::string& where) {
  std::vector<Resource> resources = at(where, [&] { return readResources(image, stub); });
  const ResourceId qelType = ResourceId::fromName(kRecordType);
  for (const Resource& r : resources)
    if (resourceIdEqual(r.type, qelType))
      throw PackError(where + ": " + stub + ": the stub already carries package records (" + r.name.text() +
                      "); pack the plain stub, not a package");
  if (m.executionLevel) replaceApplicationManifest(resources, *m.executionLevel);
  return resources;
}

// Encodes the records into a spill file beside the output, then writes the
// stub with the records as resources into a temporary file that replaces the
// output only when complete.
BuildSummary writePackage(const Manifest& m, const std::string& stubPath, const std::string& outputPath,
                          const BuildOptions& options) {
  std::string stub = stubPath;
  std::string where = "--stub";
  if (stub.empty()) {
    if (m.stub.empty()) throw PackError(m.path + ": no stub: set 'stub' in the manifest or pass --stub");
    stub = m.stub;
    where = m.stubWhere;
  }
  const Bytes image = at(where, [&] { return readFileBytes(stub); });
  std::vector<Resource> resources = stubResources(m, image, stub, where);

  std::vector<std::string> warnings = m.warnings;
  PackagePlan plan = planPackageRecords(m, warnings);
  for (const std::string& w : warnings)
    if (options.warn) options.warn(w);
  if (options.warningsAreErrors && !warnings.empty())
    throw PackError(std::to_string(warnings.size()) + " warning(s) treated as errors (--werror); nothing written");

  SpillFile spill(outputPath);
  std::vector<RecordPlan>& plans = plan.records.plans();
  encodeRecords(plans, options.level, options.threads, options.inFlightLimit, options.parserPieceSize,
                plan.signer ? &plan.signerId : nullptr, spill);
  for (RecordPlan& p : plans) {
    if (p.signatureOf == 0 || !p.kept) continue;
    const RecordPlan& entry = plans[p.signatureOf - 1];
    const std::string& signedKey = entry.key;
    const Bytes signature =
        at(m.trustWhere + ": signing " + signedKey, [&] { return plan.signer->signDigestBlock(entry.digestBlock); });
    const Bytes resource = encodeRecord(signature, Compression::Stored);
    p.spillOffset = spill.append(resource);
    p.resourceSize = uint32_t(resource.size());
  }

  BuildSummary summary;
  const ResourceId qelType = ResourceId::fromName(kRecordType);
  for (const RecordPlan& p : plans) {
    if (!p.kept) continue;
    Resource r;
    r.type = qelType;
    r.name = ResourceId::fromName(recordResourceName(p.key));
    r.external = true;
    r.externalOffset = p.spillOffset;
    r.externalSize = p.resourceSize;
    resources.push_back(std::move(r));
    ++summary.records;
  }
  const ImagePlan layout = at(where, [&] { return planResources(image, resources, stub); });

  AtomicFileWriter out(outputPath);
  PeChecksum checksum;
  auto put = [&](const uint8_t* data, size_t size) {
    out.write(data, size);
    checksum.add(data, size);
  };
  const Bytes zeros(4096, 0);
  auto padTo = [&](uint64_t offset) {
    while (out.size() < offset) put(zeros.data(), size_t(std::min<uint64_t>(zeros.size(), offset - out.size())));
  };
  put(layout.head.data(), layout.head.size());
  for (const auto& [offset, resource] : layout.placed) {
    padTo(offset);
    if (resource->external)
      spill.read(resource->externalOffset, resource->externalSize, put);
    else
      put(resource->data.data(), resource->data.size());
  }
  padTo(layout.size);
  Bytes sum(4);
  writeLe32(sum.data(), int32_t(checksum.value()));
  out.writeAt(layout.checksumOffset, sum.data(), sum.size());
  out.commit();
  summary.packageBytes = layout.size;
  return summary;
}

}  // namespace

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
  BuildSummary summary = writePackage(manifest, stubPath, outputPath, options);
  summary.dataFiles = manifest.files.size();
  summary.directories = manifest.directories.size();
  std::error_code ignored;
  if (manifest.setup) summary.inputBytes += fs::file_size(fs::u8path(manifest.setup->path), ignored);
  for (const EntrySource& f : manifest.files) {
    const auto size = fs::file_size(fs::u8path(f.path), ignored);
    if (!ignored) summary.inputBytes += size;
  }
  return summary;
}
