// The packer's reading side (PE headers, the resource tree, the package
// records, inspect and verify) on images made by a structured generator:
// headers that parse, a resource tree laid out with real offsets whose leaves
// are package records, then a few hostile edits (a directory reached twice or
// from below itself, offsets and flags out of place, counts that lie, record
// headers that lie). Random bytes alone would stop at the first header check.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "package/record_format.h"
#include "packer/file_entry_writer.h"
#include "packer/pack_error.h"
#include "packer/package_reader.h"
#include "packer/pe_resources.h"
#include "packer/record_encoder.h"
#include "packer/signing.h"
#include "tests/native/pe_image_fixture.h"

namespace {

using pe_image_fixture::kSectionRva;
// The high bit of a directory entry's fields: on the target it marks a subdirectory, on the name
// an offset to a length-prefixed string.
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
// The same id is given to the signer and to verifyPackage.
const std::string kSignerId = "FUZZSIGNER000001";

// One RSA key for the whole run, as PEM files for the packer's classes.
struct Keys {
  std::string privatePem, publicPem;
  std::unique_ptr<EntrySigner> signer;
  Keys() {
    // The process id keeps parallel fuzzing processes from writing over each other's key files.
    const std::string base = "/tmp/qel-fuzz-key-" + std::to_string(getpid());
    privatePem = base + ".pem";
    publicPem = base + ".pub.pem";
    EVP_PKEY* key = EVP_RSA_gen(1024);
    FILE* f = std::fopen(privatePem.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    f = std::fopen(publicPem.c_str(), "w");
    PEM_write_PUBKEY(f, key);
    std::fclose(f);
    EVP_PKEY_free(key);
    signer = std::make_unique<EntrySigner>(privatePem);
  }
  ~Keys() {
    std::remove(privatePem.c_str());
    std::remove(publicPem.c_str());
  }
};

// Created once, on first call; LLVMFuzzerInitialize calls it so the key exists before any input
// runs.
Keys& keys() {
  static Keys k;
  return k;
}

// A directory entry before layout: its target is an index into nodes_, turned into an offset only
// in layOut, and the optional fields override what layOut would write.
struct Entry {
  ResourceId id;
  size_t target;                      // node index
  std::optional<uint32_t> rawName;    // hostile: the name field as is
  std::optional<uint32_t> rawTarget;  // hostile: the target field as is
  bool flipFlag = false;              // hostile: directory flag inverted
};

// A directory with its entries and counts or, when directory is false, a leaf whose data, codePage
// and raw fields fill a data entry.
struct Node {
  bool directory = true;
  std::vector<Entry> entries;
  uint16_t extraCount = 0;  // hostile: more entries claimed than written
  Bytes data;               // a leaf's bytes
  uint32_t codePage = 0;
  std::optional<uint32_t> rawRva, rawSize;  // hostile data entry fields
};

// The keys nameId picks from; record() shapes the payload by key: a count, a file entry, a
// signature, or random bytes for the rest.
const char* const kKeys[] = {
    "QELDATACOUNT",  "QELDATA00000",           "QELDATA00000SIGNATURE", "QELDATA00001", "QELDATA00001SIGNATURE",
    "QELEXECUTABLE", "QELEXECUTABLESIGNATURE", "QELDATA00002SIGNATURE", "QELSTATE",     "PUBLICKEY"};

// A compressed record whose zlib stream holds the payload in stored deflate
// blocks: a valid stream made without an encoder, whose set-up per call would
// otherwise take most of this target's time.
Bytes storedBlockRecord(const Bytes& payload) {
  // zlib header: deflate with a 32 KiB window, and 0x7801 is a multiple of 31 as the check bits
  // require.
  Bytes stream = {0x78, 0x01};
  size_t at = 0;
  // A do-while so an empty payload still gets one final, empty stored block.
  do {
    const size_t n = std::min<size_t>(payload.size() - at, 0xFFFF);
    const bool last = at + n == payload.size();
    // Stored block header: BFINAL in bit 0 with type 00, then LEN and its complement NLEN,
    // little-endian; n = 5 as the last block gives 01 05 00 FA FF.
    stream.insert(stream.end(), {uint8_t(last), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    stream.insert(stream.end(), payload.begin() + long(at), payload.begin() + long(at + n));
    at += n;
  } while (at < payload.size());
  // Adler-32 of the uncompressed payload, written big-endian as zlib ends its streams.
  const uint32_t adler = uint32_t(adler32(1, payload.data(), uInt(payload.size())));
  stream.insert(stream.end(), {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
  Bytes r(kRecordHeaderSize);
  writeLe32(r.data(), int32_t(payload.size()));
  writeLe32(r.data() + 4, int32_t(stream.size()));
  r.insert(r.end(), stream.begin(), stream.end());
  return r;
}

class Generator {
 public:
  explicit Generator(FuzzedDataProvider& in) : in_(in) {}

  // Node 0 is the root directory; the tree is built, then damaged by edits, then laid out, in that
  // order.
  Bytes image() {
    nodes_.push_back(Node{});
    const size_t types = in_.ConsumeIntegralInRange<size_t>(1, 3);
    for (size_t t = 0; t < types; ++t) addType();
    const size_t edits = in_.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t e = 0; e < edits; ++e) edit();
    return layOut();
  }

 private:
  // Nodes are named by index because push_back may move them; a reference held across newNode
  // would dangle.
  size_t newNode(Node node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }

  static Entry link(const ResourceId& id, size_t target) {
    Entry e;
    e.id = id;
    e.target = target;
    return e;
  }

  // Four of the six choices give kRecordType, so most trees carry the package's record type.
  ResourceId typeId() {
    switch (in_.ConsumeIntegralInRange(0, 5)) {
      case 0:
        return ResourceId::fromId(in_.ConsumeIntegral<uint16_t>());
      case 1:
        return ResourceId::fromName(in_.ConsumeRandomLengthString(8));
      default:
        return ResourceId::fromName(kRecordType);
    }
  }

  // Six of the eight choices pick a known key, so most leaves hold a record shaped for their key.
  ResourceId nameId() {
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        return ResourceId::fromId(in_.ConsumeIntegral<uint16_t>());
      case 1:
        return ResourceId::fromName(in_.ConsumeRandomLengthString(24));
      default:
        return ResourceId::fromName(in_.PickValueInArray(kKeys));
    }
  }

  void addType() {
    // Three levels as in a PE resource tree: type, then name, then language, whose entries point
    // at leaves.
    const size_t type = newNode(Node{});
    nodes_[0].entries.push_back(link(typeId(), type));
    const size_t names = in_.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t n = 0; n < names; ++n) {
      const ResourceId name = nameId();
      const size_t languages = newNode(Node{});
      nodes_[type].entries.push_back(link(name, languages));
      const size_t count = in_.ConsumeIntegralInRange<size_t>(1, 2);
      for (size_t l = 0; l < count; ++l) {
        Node leaf;
        leaf.directory = false;
        leaf.data = record(name.text());
        leaf.codePage = in_.ConsumeBool() ? 0 : in_.ConsumeIntegral<uint32_t>();
        const uint16_t language = in_.ConsumeIntegralInRange(0, 4) == 0 ? in_.ConsumeIntegral<uint16_t>() : 0;
        const size_t node = newNode(std::move(leaf));
        nodes_[languages].entries.push_back(link(ResourceId::fromId(language), node));
      }
    }
  }

  // A package record for the key, sometimes with a header that lies.
  Bytes record(const std::string& key) {
    Bytes payload;
    if (key == "QELDATACOUNT") {
      const int32_t counts[] = {0, 1, 2, 3, INT32_MAX, -1, INT32_MIN};
      const int32_t count = in_.ConsumeBool() ? in_.PickValueInArray(counts) : in_.ConsumeIntegral<int32_t>();
      payload.resize(4);
      writeLe32(payload.data(), count);
    } else if (key.size() > 9 && key.compare(key.size() - 9, 9, "SIGNATURE") == 0) {
      // A signature key is matched to the entry stored under its name without the suffix; only an
      // entry already generated in this image can get a real signature, and then half the time.
      const auto entry = entries_.find(key.substr(0, key.size() - 9));
      if (entry != entries_.end() && in_.ConsumeBool()) {
        payload = keys().signer->sign(entry->second, kSignerId);
      } else {
        payload = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange(0, 160));
      }
    } else if (key.rfind("QELDATA", 0) == 0 || key == "QELEXECUTABLE") {
      std::string name = in_.ConsumeRandomLengthString(12);
      // NULs are replaced and an empty name becomes "f", so the name is one non-empty string
      // without NULs.
      for (char& c : name)
        if (c == '\0') c = '_';
      if (name.empty()) name = "f";
      const Bytes data = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange(0, 96));
      std::optional<int32_t> directory;
      if (in_.ConsumeBool()) directory = in_.ConsumeIntegralInRange(-1, 3);
      payload = buildFileEntry(name, data, directory);
      // Kept so a later signature key in this image can sign these exact bytes.
      entries_[key] = payload;
    } else {
      payload = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange(0, 64));
    }
    // Either the packer's own stored encoding or a hand-made stored-block stream.
    Bytes r = in_.ConsumeBool() ? encodeRecord(payload, Compression::Stored) : storedBlockRecord(payload);
    // Three of eight cases lie: a declared size, a stream length, or a record cut short; the rest
    // leave it whole.
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        writeLe32(r.data(), in_.ConsumeBool() ? INT32_MAX : in_.ConsumeIntegral<int32_t>());
        break;
      case 1:
        writeLe32(r.data() + 4, in_.ConsumeIntegral<int32_t>());
        break;
      case 2:
        r.resize(in_.ConsumeIntegralInRange<size_t>(0, r.size()));
        break;
      default:
        break;
    }
    return r;
  }

  // Pointers into entries stay valid here because no node is added while edit runs.
  Entry* anyEntry() {
    std::vector<Entry*> all;
    for (Node& n : nodes_)
      for (Entry& e : n.entries) all.push_back(&e);
    if (all.empty()) return nullptr;
    return all[in_.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
  }

  size_t anyDirectory() {
    std::vector<size_t> directories;
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].directory) directories.push_back(i);
    return directories[in_.ConsumeIntegralInRange<size_t>(0, directories.size() - 1)];
  }

  void edit() {
    Entry* entry = anyEntry();
    if (entry == nullptr) return;
    switch (in_.ConsumeIntegralInRange(0, 6)) {
      case 0:  // a directory reached twice, or from below itself
      case 1:
        // Pointing at any directory, the root included, can share a directory between parents or
        // make a loop.
        entry->target = anyDirectory();
        break;
      case 2:
        entry->rawTarget = in_.ConsumeIntegral<uint32_t>();
        break;
      case 3:
        entry->rawName = in_.ConsumeIntegral<uint32_t>();
        break;
      case 4:
        entry->flipFlag = true;
        break;
      case 5:
        nodes_[anyDirectory()].extraCount = in_.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF);
        break;
      case 6: {
        // Raw data entry fields apply only when the entry leads to a leaf.
        Node& leaf = nodes_[entry->target];
        if (leaf.directory) break;
        if (in_.ConsumeBool())
          leaf.rawRva = in_.ConsumeIntegral<uint32_t>();
        else
          leaf.rawSize = in_.ConsumeIntegral<uint32_t>();
        break;
      }
    }
  }

  // Directories, then data entries, then name strings, then the data.
  Bytes layOut() {
    // Offsets are from the start of the section: each directory takes a 16-byte header plus 8
    // bytes per entry, each data entry 16; a root with two entries takes 0 to 32, and the next
    // directory starts at 32.
    std::vector<uint32_t> offset(nodes_.size());
    uint32_t at = 0;
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].directory) {
        offset[i] = at;
        at += 16 + 8 * uint32_t(nodes_[i].entries.size());
      }
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (!nodes_[i].directory) {
        offset[i] = at;
        at += 16;
      }
    Bytes s(at, 0);
    auto put16 = [&s](size_t p, uint16_t v) {
      s[p] = uint8_t(v);
      s[p + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&s](size_t p, uint32_t v) { writeLe32(s.data() + p, int32_t(v)); };
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& node = nodes_[i];
      if (!node.directory) continue;
      uint16_t named = 0;
      for (const Entry& e : node.entries) named += e.id.named;
      // Named count at 12 and id count at 14; extraCount inflates only the named count.
      put16(offset[i] + 12, uint16_t(named + node.extraCount));
      put16(offset[i] + 14, uint16_t(node.entries.size() - named));
      size_t p = offset[i] + 16;
      for (const Entry& e : node.entries) {
        uint32_t name = e.id.id;
        if (e.id.named) {
          // A name string goes after everything written so far, its offset carrying the high bit.
          name = uint32_t(s.size()) | kSubdirectoryFlag;
          const size_t str = s.size();
          // The string is a 16-bit length followed by one 16-bit unit per byte of the name.
          s.resize(s.size() + 2 + 2 * e.id.name.size());
          put16(str, uint16_t(e.id.name.size()));
          for (size_t c = 0; c < e.id.name.size(); ++c) put16(str + 2 + 2 * c, uint16_t(e.id.name[c]));
        }
        uint32_t target = offset[e.target] | (nodes_[e.target].directory ? kSubdirectoryFlag : 0);
        if (e.flipFlag) target ^= kSubdirectoryFlag;
        put32(p, e.rawName.value_or(name));
        put32(p + 4, e.rawTarget.value_or(target));
        p += 8;
      }
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& node = nodes_[i];
      if (node.directory) continue;
      // Each leaf's bytes start on an 8-byte boundary.
      s.resize((s.size() + 7) / 8 * 8);
      const uint32_t data = uint32_t(s.size());
      s.insert(s.end(), node.data.begin(), node.data.end());
      // Data entries hold RVAs, so the section's RVA is added; the fields are RVA, size and code
      // page, with the last 4 bytes left zero.
      put32(offset[i], node.rawRva.value_or(kSectionRva + data));
      put32(offset[i] + 4, node.rawSize.value_or(uint32_t(node.data.size())));
      put32(offset[i] + 8, node.codePage);
    }
    return peImage(s);
  }

  Bytes peImage(const Bytes& section) {
    const bool plus = in_.ConsumeBool();
    const uint32_t size = uint32_t(section.size());
    // The last argument is the section's length except one time in sixteen, when it is a random
    // value.
    return pe_image_fixture::peImage(section, plus,
                                     in_.ConsumeIntegralInRange(0, 15) == 0 ? in_.ConsumeIntegral<uint32_t>() : size);
  }

  FuzzedDataProvider& in_;
  std::vector<Node> nodes_;
  std::map<std::string, Bytes> entries_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Bytes image = Generator(in).image();
  try {
    // All three readers run on the same image; a PackError from any one skips the ones after it.
    readResources(image, "fuzz");
    inspectLines(image, "fuzz");
    verifyPackage(image, "fuzz", keys().publicPem, kSignerId);
  } catch (const PackError&) {
    // A refused image is an answer; anything else thrown is a finding.
  }
  return 0;
}
