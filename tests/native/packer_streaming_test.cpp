// Packing a few records at a time: the same bytes for any number of workers
// and any bound on the bytes in flight, a record larger than the bound, and a
// read that fails after other records were encoded.
#include <gtest/gtest.h>

#include <random>

#include "packer/file_entry_writer.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/package_view.h"
#include "packer/signing.h"
#include "packer_fixtures.h"
#include "trust/package_key_id.h"

using namespace packer_fixtures;

namespace {

// Words with a seed: compressible, and different for every file.
std::string wordText(size_t size, unsigned seed) {
  static const char* words[] = {"setup", "record", "folder", "the", "of", "package", "\r\n", "data"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) out += std::string(words[rng() % 8]) + ' ';
  out.resize(size);
  return out;
}

Bytes noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

class StreamingDir : public ScratchDir {
 public:
  StreamingDir() {
    fs::copy_file(stubPath(StubKind::Pe32), *this / "stub.exe");
    writeFile(*this / "setup.exe", "MZ" + wordText(3000, 1));
    writeFile(*this / "text.txt", wordText(300 * 1024, 2));
    writeBytes(*this / "noise.bin", noise(200 * 1024, 3));
    // Over a zlib piece, so levels up to 9 cut it.
    writeFile(*this / "large.txt", wordText(1024 * 1024 + 3, 4));
    writeFile(*this / "empty.txt", "");
    for (int i = 0; i < 6; ++i) writeFile(*this / ("small" + std::to_string(i)), wordText(100 + 500 * i, 10 + i));
  }
  std::string build(const std::string& manifest, const BuildOptions& options, const std::string& out = "out.exe") {
    writeFile(*this / "pkg.toml", manifest);
    buildPackageFile(*this / "pkg.toml", *this / out, "", options);
    return *this / out;
  }
  // Nothing but the inputs and the manifest: no output, no scratch file.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(path()))
      if (e.path().filename().string().rfind("out.exe", 0) == 0) stray.push_back(e.path().filename().string());
    return stray;
  }
};

// Every kind of record: signed entries, a replaced signed entry, raw and
// file-backed [[record]] items, and small generated ones.
std::string fullManifest() {
  std::string m = R"(
stub = "stub.exe"
[setup]
program = "setup.exe"
arguments = "/quiet"
[[directory]]
path = "d"
[[file]]
source = "text.txt"
[[file]]
source = "noise.bin"
directory = 0
[[file]]
source = "large.txt"
[[file]]
source = "empty.txt"
)";
  for (int i = 0; i < 6; ++i) m += "[[file]]\nsource = \"small" + std::to_string(i) + "\"\ndirectory = 0\n";
  m += R"(
[state]
title = "t"
[[record]]
key = "custom"
file = "text.txt"
[[record]]
key = "rawOne"
text = "as it stands"
raw = true
[[record]]
key = "qelData00005"
file = "small1"
override = true
[trust]
module = "small0"
public_key = "k.pub.pem"
signing_key = "k.pem"
)";
  return m;
}

TEST(PackerStreaming, TheBytesDependOnNoWorkerCountNorBound) {
  StreamingDir dir;
  makeRsaKey(dir, "k");
  const std::string manifest = fullManifest();
  // The default level both whole and with its parser's pieces made small
  // enough to cut the larger files (and store the noise piece by piece).
  const struct {
    int level;
    size_t parserPieceSize;
  } ways[] = {{1, kParserPieceSize}, {9, kParserPieceSize}, {kDefaultLevel, kParserPieceSize}, {kDefaultLevel, 40000}};
  for (const auto& way : ways) {
    SCOPED_TRACE(std::to_string(way.level) + " / parser pieces " + std::to_string(way.parserPieceSize));
    BuildOptions one;
    one.level = way.level;
    one.parserPieceSize = way.parserPieceSize;
    one.threads = 1;
    const Bytes reference = readFileBytes(dir.build(manifest, one));
    const struct {
      unsigned threads;
      uint64_t bound;
    } variants[] = {{2, kDefaultInFlightLimit}, {4, kDefaultInFlightLimit}, {3, 64 * 1024}, {4, 1}};
    for (const auto& v : variants) {
      BuildOptions options = one;
      options.threads = v.threads;
      options.inFlightLimit = v.bound;
      EXPECT_TRUE(readFileBytes(dir.build(manifest, options)) == reference) << v.threads << " " << v.bound;
    }
    // The bytes are a working package: every record decodes, every signature
    // holds; the replaced entry's covers the entry it replaced.
    const Package p(dir / "out.exe");
    EXPECT_EQ(p.payloads.size(), p.resources.size() - 1);  // all but the raw one
    EXPECT_EQ(p.text("CUSTOM"), wordText(300 * 1024, 2));
    EXPECT_EQ(p.text("QELDATA00005"), wordText(600, 11));
    EXPECT_EQ(p.resources.at("RAWONE"), toBytes("as it stands"));
    EXPECT_EQ(p.payloads.at("QELDATA00002"), buildFileEntry("large.txt", toBytes(wordText(1024 * 1024 + 3, 4))));
    const auto checks = verifyPackage(reference, "out", "", kPackageKeyIdentifier);
    EXPECT_EQ(checks.size(), 11u);
    for (const EntryCheck& c : checks)
      EXPECT_EQ(c.outcome, c.key == "QELDATA00005" ? EntryCheck::Failed : EntryCheck::Passed) << c.key;
    const EntryVerifier verifier(dir / "k.pub.pem");
    EXPECT_TRUE(verifier.verify(buildFileEntry("small1", toBytes(wordText(600, 11)), 0), kPackageKeyIdentifier,
                                p.payloads.at("QELDATA00005SIGNATURE")));
    EXPECT_TRUE(dir.strayFiles() == std::vector<std::string>{"out.exe"});
  }
}

TEST(PackerStreaming, ARecordOverTheBoundPacksAloneAndExtracts) {
  StreamingDir dir;
  const std::string manifest =
      "stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n[[file]]\nsource = \"large.txt\"\n"
      "[[file]]\nsource = \"noise.bin\"\n[[file]]\nsource = \"text.txt\"\n";
  const struct {
    int level;
    size_t parserPieceSize;
  } ways[] = {{9, kParserPieceSize}, {kDefaultLevel, kParserPieceSize}, {kDefaultLevel, 100 * 1024}};
  for (const auto& way : ways) {
    const std::string name = std::to_string(way.level) + "-" + std::to_string(way.parserPieceSize);
    SCOPED_TRACE(name);
    BuildOptions tight;
    tight.level = way.level;
    tight.parserPieceSize = way.parserPieceSize;
    tight.inFlightLimit = 64 * 1024;  // every data file is larger
    const std::string out = dir.build(manifest, tight);
    const std::string folder = dir / ("extracted" + name);
    extractPackage(readPackageView(readFileBytes(out), out), folder, std::nullopt);
    for (const char* name : {"large.txt", "noise.bin", "text.txt", "setup.exe"})
      EXPECT_TRUE(readFileBytes(folder + "/workspace/" + name) == readFileBytes(dir / name)) << name;
    BuildOptions roomy = tight;
    roomy.inFlightLimit = kDefaultInFlightLimit;
    EXPECT_TRUE(readFileBytes(dir.build(manifest, roomy, "out.exe.roomy")) == readFileBytes(out));
    fs::remove(dir / "out.exe.roomy");
  }
}

TEST(PackerStreaming, AReadFailingLateLeavesNoOutputAndNoScratchFile) {
  StreamingDir dir;
  // The kernel reports size 0 for this file and then gives bytes: the read
  // fails after the size check, and last, since records go largest first.
  const std::string manifest =
      "stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n[[file]]\nsource = \"large.txt\"\n"
      "[[file]]\nsource = \"text.txt\"\n[[file]]\nsource = \"/proc/self/status\"\n[[file]]\nsource = \"noise.bin\"\n";
  for (const bool earlier : {false, true}) {
    if (earlier) writeFile(dir / "out.exe", "an earlier package");
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(threads) + (earlier ? " over an earlier package" : ""));
      BuildOptions options;
      options.threads = threads;
      try {
        dir.build(manifest, options);
        ADD_FAILURE() << "built";
      } catch (const PackError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("pkg.toml:8: [[file]]"), std::string::npos) << message;
        EXPECT_NE(message.find("/proc/self/status"), std::string::npos) << message;
      }
      if (earlier) {
        EXPECT_EQ(readFileBytes(dir / "out.exe"), toBytes("an earlier package"));
        EXPECT_TRUE(dir.strayFiles() == std::vector<std::string>{"out.exe"});
      } else {
        EXPECT_TRUE(dir.strayFiles().empty());
      }
    }
  }
}

}  // namespace
