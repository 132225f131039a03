/*
 * Reads the launcher's "QEL" resources back out of a package image and checks them without running
 * the launcher. readPackageRecords is the base for every other function here: it yields the
 * records sorted by upper-case key. decodePayload runs a record through the launcher's decoder
 * after a size sanity check. verifyPackage builds the list of entries the launcher would verify
 * and pairs each with its signature record. The verification key is either the one supplied or the
 * package's own "publicKey" record.
 */
#include "packer/package_reader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "package/record_format.h"
#include "package/record_keys.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/pe_resources.h"
#include "packer/signing.h"

namespace {

// A deflate stream yields at most 1032 bytes per byte of its own: a record
// that claims more is refused before its buffer exists (a 1 KB record could
// otherwise claim 2 GB).
constexpr uint64_t kMostInflatedPerByte = 1032;

// The payload through the launcher's own decoder, or false.
bool decodePayload(const Bytes& resource, Bytes& payload) {
  // A negative declared size means the record is unusable; zero is a valid empty payload.
  const int32_t size = recordDeclaredSize(resource.data(), resource.size());
  if (size < 0) return false;
  if (size > 0) {  // the header exists
    const int32_t compressedSize = readLe32(resource.data() + 4);
    // Example: a compressed size of 1000 allows at most 1,032,000 bytes, so a claim of 2,000,000
    // is refused. A compressed size of 0 skips this check.
    if (compressedSize > 0 && uint64_t(size) > kMostInflatedPerByte * uint64_t(compressedSize)) return false;
  }
  // The buffer is sized to the declared size so the decoder writes exactly into it.
  payload.assign(size_t(size), 0);
  return decodeRecord(resource.data(), resource.size(), payload.data(), size);
}

}  // namespace

// Only resources whose type is the record type name and whose language is 0 count. Sorting by key
// makes the order independent of how the resource table was laid out.
std::vector<StoredRecord> readPackageRecords(const Bytes& image, const std::string& label) {
  const ResourceId qelType = ResourceId::fromName(kRecordType);
  std::vector<StoredRecord> records;
  for (Resource& r : readResources(image, label))
    if (resourceIdEqual(r.type, qelType) && r.language == 0) records.push_back({r.name.text(), std::move(r.data)});
  std::sort(records.begin(), records.end(), [](const StoredRecord& a, const StoredRecord& b) { return a.key < b.key; });
  return records;
}

std::vector<std::string> inspectLines(const Bytes& image, const std::string& label) {
  std::vector<std::string> lines;
  for (const StoredRecord& r : readPackageRecords(image, label)) {
    // A resource too short to hold the header is still listed, with its byte count, rather than
    // skipped.
    if (r.resource.size() < kRecordHeaderSize) {
      lines.push_back(r.key + " (" + std::to_string(r.resource.size()) + " bytes: no record header)");
      continue;
    }
    // The first two little-endian 32-bit header fields, printed as the declared size and then the
    // compressed size.
    lines.push_back(r.key + " " + std::to_string(readLe32(r.resource.data())) + " " +
                    std::to_string(readLe32(r.resource.data() + 4)));
  }
  return lines;
}

const char* outcomeText(EntryCheck::Outcome outcome) {
  switch (outcome) {
    case EntryCheck::Passed:
      return "passed";
    case EntryCheck::Failed:
      return "FAILED";
    case EntryCheck::Unsigned:
      return "unsigned";
    case EntryCheck::Unreadable:
      return "unreadable";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

std::vector<EntryCheck> verifyPackage(const Bytes& image, const std::string& label, const std::string& publicKeyPem,
                                      const std::string& signerId) {
  std::map<std::string, Bytes> byKey;
  // Keyed by the upper-case resource name, so every lookup below goes through recordResourceName.
  for (StoredRecord& r : readPackageRecords(image, label)) byKey[r.key] = std::move(r.resource);
  std::unique_ptr<EntryVerifier> verifier;
  if (!publicKeyPem.empty()) {
    verifier = std::make_unique<EntryVerifier>(publicKeyPem);
  } else {
    const std::optional<Bytes> carried = packagePublicKey(image, label);
    if (!carried) {
      // With no carried key, the error explains why. A client locator means the package expects an
      // installed client's key. No executable signature means nothing was signed at all.
      if (byKey.count(recordResourceName(QEL_KEY_CLIENT_LOCATOR)) != 0)
        throw PackError(label +
                        ": the package is signed for an installed client and carries no publicKey; give "
                        "--public-key with the client's key");
      if (byKey.count(recordResourceName(QEL_KEY_EXECUTABLE_SIGNATURE)) == 0)
        throw PackError(label +
                        ": the package is not signed (no entry signatures; [trust] in the manifest signs "
                        "them)");
      throw PackError(label + ": the package carries no publicKey; give --public-key");
    }
    verifier = std::make_unique<EntryVerifier>(*carried);
  }

  std::vector<std::string> entryKeys;
  // The setup program is checked first, then the data entries in index order.
  if (byKey.count(recordResourceName(QEL_KEY_EXECUTABLE))) entryKeys.push_back(recordResourceName(QEL_KEY_EXECUTABLE));
  Bytes count;
  const auto countRecord = byKey.find(recordResourceName(QEL_KEY_DATA_COUNT));
  if (countRecord != byKey.end() && decodePayload(countRecord->second, count) && count.size() >= 4) {
    // The launcher stops at the first entry it cannot extract, so the listing
    // does too: a count of 2^31 - 1 in a small package lists one entry.
    for (int32_t i = 0; i < readLe32(count.data()); ++i) {
      char key[32];
      std::snprintf(key, sizeof key, QEL_KEY_DATA_FORMAT, int(i));
      entryKeys.push_back(recordResourceName(key));
      // The first missing key is still listed, so it shows up as Unreadable. Example: a count of 3
      // with data 0 and 1 present lists 0, 1 and 2, and then stops.
      if (byKey.count(entryKeys.back()) == 0) break;
    }
  }
  const std::string suffix = recordResourceName(QEL_KEY_SIGNATURE_SUFFIX);
  // A signature whose entry the launcher would never extract still counts:
  // it points at a package that is not what its author signed.
  for (const auto& [key, resource] : byKey) {
    // Only names that end in the suffix and are longer than it are signature records; the entry
    // key is the name with the suffix cut off.
    if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string entryKey = key.substr(0, key.size() - suffix.size());
    if (std::find(entryKeys.begin(), entryKeys.end(), entryKey) == entryKeys.end()) entryKeys.push_back(entryKey);
  }

  std::vector<EntryCheck> checks;
  for (const std::string& key : entryKeys) {
    const auto entry = byKey.find(key);
    const auto signature = byKey.find(key + suffix);
    Bytes entryBytes, signatureBytes;
    EntryCheck::Outcome outcome;
    // A missing or undecodable entry is Unreadable even when its signature exists; a missing
    // signature makes the entry Unsigned, not Failed.
    if (entry == byKey.end() || !decodePayload(entry->second, entryBytes))
      outcome = EntryCheck::Unreadable;
    else if (signature == byKey.end())
      outcome = EntryCheck::Unsigned;
    else if (!decodePayload(signature->second, signatureBytes))
      outcome = EntryCheck::Unreadable;
    else
      outcome = verifier->verify(entryBytes, signerId, signatureBytes) ? EntryCheck::Passed : EntryCheck::Failed;
    checks.push_back({key, outcome});
  }
  return checks;
}

std::optional<Bytes> packagePublicKey(const Bytes& image, const std::string& label) {
  for (const StoredRecord& r : readPackageRecords(image, label)) {
    Bytes payload;
    // Returns the first "publicKey" record that decodes; a damaged one gives nothing.
    if (r.key == recordResourceName(QEL_KEY_PUBLIC_KEY) && decodePayload(r.resource, payload)) return payload;
  }
  return std::nullopt;
}
