// Whole packages from manifests: the records each manifest section yields,
// determinism, signatures and their offline check, and tampering after signing.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <cstring>

#include "package/record_keys.h"
#include "packer/file_entry_writer.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/pe_resources.h"
#include "packer/signing.h"
#include "packer_fixtures.h"
#include "trust/client_format.h"
#include "trust/package_key_id.h"

using namespace packer_fixtures;

namespace {

// A scratch folder with a stub and a few input files beside the manifest.
class PackageDir : public ScratchDir {
 public:
  // Each test gets its own copy of these inputs. The PE32 stub is copied in so manifests can name
  // it "stub.exe". The 5000 repeated bytes of readme.txt are what the compression checks expect to
  // be deflated, while the 3-byte data.bin stays stored.
  PackageDir() {
    fs::copy_file(stubPath(StubKind::Pe32), *this / "stub.exe");
    writeFile(*this / "setup.exe", "MZ pretend setup program");
    writeFile(*this / "readme.txt", std::string(5000, 'r'));
    writeFile(*this / "data.bin", "\x01\x02\x03");
    writeBytes(*this / "splash.jpg", makeJpeg(8, 4));
    writeFile(*this / "cmo.dll", "MZ pretend crypto module");
  }
  // Writes the manifest beside the inputs and always builds into the same out.exe, so a later call
  // in one test replaces the earlier package. A PackError from a refused build reaches the caller
  // unchanged.
  std::string build(const std::string& manifest, const std::string& name = "pkg.toml") {
    writeFile(*this / name, manifest);
    buildPackageFile(*this / name, *this / "out.exe");
    return *this / "out.exe";
  }
};

// The smallest manifest that builds: a stub and a setup program. kTrust is appended after it, so
// its keys go into a [trust] table that follows [setup].
constexpr const char* kSetup = "stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n";
// Signed with k.pem; the launcher needs the module to check the signatures.
constexpr const char* kTrust = "[trust]\nmodule = \"cmo.dll\"\nsigning_key = \"k.pem\"\n";

// The length includes the terminating NUL, because the packer stores records such as the setup
// arguments and folder paths as NUL-terminated text.
std::string payloadText(const char* text) { return std::string(text, std::strlen(text) + 1); }

TEST(PackerBuild, EachSectionYieldsItsRecords) {
  PackageDir dir;
  const Package p(dir.build(R"(
stub = "stub.exe"
check_authenticode = true
[setup]
program = "setup.exe"
arguments = "/silent /log:x.txt"
[[directory]]
path = "data"
[[directory]]
path = "data\\sub"
[[file]]
source = "readme.txt"
[[file]]
source = "data.bin"
name = "renamed.bin"
directory = 1
[splash]
image = "splash.jpg"
save_as = "splash.bmp"
[state]
title = "Setup"
message = "Ready"
step2 = "Unpacking..."
[errmsg]
general = "Something failed"
14 = "No signature"
errmsg_0000002 = "No setup"
)"));
  // check_authenticode = true is stored as the 32-bit integer 1, not as a flag byte.
  EXPECT_EQ(p.int32("QELCHECKAUTHENTICODE"), 1);
  EXPECT_EQ(p.payloads.at("QELEXECUTABLE"), buildFileEntry("setup.exe", toBytes("MZ pretend setup program")));
  EXPECT_EQ(p.text("QELSTARTUP"), payloadText("/silent /log:x.txt"));
  EXPECT_EQ(p.int32("QELDIRCOUNT"), 2);
  EXPECT_EQ(p.text("QELDIR00000"), payloadText("data"));
  EXPECT_EQ(p.text("QELDIR00001"), payloadText("data\\sub"));
  // Only [[file]] entries count here. The directory = 1 of renamed.bin refers to the second
  // [[directory]], "data\\sub", and its name replaces the source file's name inside the entry.
  EXPECT_EQ(p.int32("QELDATACOUNT"), 2);
  EXPECT_EQ(p.payloads.at("QELDATA00000"), buildFileEntry("readme.txt", toBytes(std::string(5000, 'r'))));
  EXPECT_EQ(p.payloads.at("QELDATA00001"), buildFileEntry("renamed.bin", toBytes("\x01\x02\x03"), 1));
  // The splash image goes in as the JPEG's own bytes, unconverted; save_as becomes a separate
  // NUL-terminated text record.
  EXPECT_EQ(p.payloads.at("QELSPLASHSCREEN"), readFileBytes(dir / "splash.jpg"));
  EXPECT_EQ(p.text("QELSAVESPLASHSCREENAS"), payloadText("splash.bmp"));
  // The state keys keep their fixed order whatever the manifest's order.
  EXPECT_EQ(p.text("QELSTATE"), "[state]\r\ntitle=Setup\r\nmessage=Ready\r\nstep2=Unpacking...\r\n");
  // Error message keys are normalized: "general" becomes errmsg_general and the bare number 14 is
  // widened to errmsg_0000014. The output lists general first, then the numbered keys in ascending
  // order, 0000002 before 0000014, regardless of their order in the manifest.
  EXPECT_EQ(
      p.text("QELERRMSG"),
      "[errmsg]\r\nerrmsg_general=Something failed\r\nerrmsg_0000002=No setup\r\nerrmsg_0000014=No signature\r\n");
  // The compressible entry is deflated, the tiny ones are stored.
  EXPECT_NE(readLe32(p.resources.at("QELDATA00000").data() + 4), 0);
  EXPECT_EQ(readLe32(p.resources.at("QELDATA00001").data() + 4), 0);
  // Thirteen is exactly one resource per record checked above, so any extra record written by
  // these sections would change the count.
  EXPECT_EQ(p.resources.size(), 13u);
}

TEST(PackerBuild, OptionalRecordsStayAbsent) {
  PackageDir dir;
  // name = "install.exe" renames the setup program inside its entry, while the entry's bytes still
  // come from setup.exe.
  const Package p(dir.build("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\nname = \"install.exe\"\n"));
  EXPECT_EQ(p.payloads.at("QELEXECUTABLE"), buildFileEntry("install.exe", toBytes("MZ pretend setup program")));
  EXPECT_EQ(p.int32("QELDATACOUNT"), 0);  // always written
  // Each optional section missing from the manifest must leave no record at all, not an empty one.
  // The trust and locator records stay out because neither [trust] nor [client] is given.
  for (const char* absent : {"QELSTARTUP", "QELDIRCOUNT", "QELCHECKAUTHENTICODE", "QELSTATE", "QELERRMSG", "PUBLICKEY",
                             "VKRINFO", "CMOBASE", "QELEXECUTABLESIGNATURE", "QELSPLASHSCREEN"})
    EXPECT_FALSE(p.has(absent)) << absent;
}

TEST(PackerBuild, ScalarAndRawRecords) {
  // Expected payloads: true, false and 7 become 32-bit little-endian integers, and -2 becomes fe
  // ff ff ff in two's complement. Record keys are upper-cased, so "custom" lands on CUSTOM. A
  // [[record]] text gets no NUL appended, unlike the setup arguments. Hex accepts spaces, colons,
  // hyphens and either letter case.
  const struct {
    const char* label;
    const char* manifest;
    const char* key;
    Bytes payload;  // decoded payload, or for raw records the whole resource
    bool raw;
  } cases[] = {
      {"check_authenticode false", "check_authenticode = false", "QELCHECKAUTHENTICODE", {0, 0, 0, 0}, false},
      {"check_authenticode 7", "check_authenticode = 7", "QELCHECKAUTHENTICODE", {7, 0, 0, 0}, false},
      {"int record", "[[record]]\nkey = \"qelDirCount\"\nint = -2", "QELDIRCOUNT", {0xfe, 0xff, 0xff, 0xff}, false},
      {"text record keeps its NUL", "[[record]]\nkey = \"qelStartup\"\ntext = \"/a\\u0000\"", "QELSTARTUP",
       toBytes(std::string("/a\0", 3)), false},
      {"text record without NUL", "[[record]]\nkey = \"qelStartup\"\ntext = \"/a\"", "QELSTARTUP", toBytes("/a"),
       false},
      {"hex record", "[[record]]\nkey = \"custom\"\nhex = \"de ad:be-EF\"", "CUSTOM", {0xde, 0xad, 0xbe, 0xef}, false},
      {"file record",
       "[[record]]\nkey = \"qelSplashScreen\"\nfile = \"data.bin\"",
       "QELSPLASHSCREEN",
       {1, 2, 3},
       false},
      {"raw record: a header claiming more than the resource holds",
       "[[record]]\nkey = \"qelData00000\"\nraw = true\nhex = \"ff000000 00000000 41\"",
       "QELDATA00000",
       {0xff, 0, 0, 0, 0, 0, 0, 0, 0x41},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PackageDir dir;
    // The fragment sits between the stub line and [setup], so top-level keys such as
    // check_authenticode stay outside any table.
    const Package p(
        dir.build(std::string("stub = \"stub.exe\"\n") + c.manifest + "\n[setup]\nprogram = \"setup.exe\"\n"));
    // Raw cases compare the entire stored resource, header included. Their header claims 0xff
    // bytes while only one follows, so Package yields no decoded payload for that key.
    if (c.raw) {
      EXPECT_EQ(p.resources.at(c.key), c.payload);
      EXPECT_EQ(p.payloads.count(c.key), 0u) << "the launcher's decoder refuses it";
    } else {
      EXPECT_EQ(p.payloads.at(c.key), c.payload);
    }
  }
}

// Without a setting, the packer chooses by content: the 5000 repeated bytes are deflated and the 3
// bytes are stored. An explicit compression setting wins either way, even deflating the 3-byte
// file.
TEST(PackerBuild, RecordCompressionChoices) {
  PackageDir dir;
  const Package p(dir.build(R"(
stub = "stub.exe"
[[record]]
key = "a"
file = "readme.txt"
compression = "stored"
[[record]]
key = "b"
file = "readme.txt"
[[record]]
key = "c"
file = "data.bin"
compression = "deflate"
[[record]]
key = "d"
file = "data.bin"
[setup]
program = "setup.exe"
)"));
  const struct {
    const char* key;
    bool compressed;
  } expected[] = {{"A", false}, {"B", true}, {"C", true}, {"D", false}};
  for (const auto& e : expected) {
    // The value at offset 4 of the resource must be non-zero exactly when compression is expected,
    // and every record, stored or deflated, must still decode to a payload.
    EXPECT_EQ(readLe32(p.resources.at(e.key).data() + 4) != 0, e.compressed) << e.key;
    EXPECT_EQ(p.payloads.count(e.key), 1u) << e.key;
  }
}

TEST(PackerBuild, SameInputsGiveTheSameBytes) {
  PackageDir dir;
  // The key pair is generated once, so both builds sign with the same key. The equality check then
  // requires the whole output, signatures included, to depend only on the inputs.
  const KeyFiles key = makeRsaKey(dir, "k");
  const std::string manifest = R"(
stub = "stub.exe"
[setup]
program = "setup.exe"
[[file]]
source = "readme.txt"
[trust]
module = "data.bin"
public_key = "k.pub.pem"
signing_key = "k.pem"
)";
  const Bytes first = readFileBytes(dir.build(manifest));
  const Bytes second = readFileBytes(dir.build(manifest));
  EXPECT_EQ(first, second);
  // ...and a different input changes them.
  writeFile(dir / "readme.txt", std::string(5000, 's'));
  EXPECT_NE(readFileBytes(dir.build(manifest)), first);
}

// The texts of the package's application manifests (RT_MANIFEST).
std::vector<std::string> applicationManifests(const std::string& exe) {
  // Resource type 24 is RT_MANIFEST. Types with names are skipped because only numeric ids are
  // compared, and each matching resource's bytes are taken as text.
  std::vector<std::string> found;
  for (const Resource& r : readResources(readFileBytes(exe), exe))
    if (!r.type.named && r.type.id == 24) found.emplace_back(r.data.begin(), r.data.end());
  return found;
}

TEST(PackerBuild, ExecutionLevelGivesThePackageItsApplicationManifest) {
  PackageDir dir;
  const std::string setup = "[setup]\nprogram = \"setup.exe\"\n";
  // Without the key the stub's resources pass unchanged (this stub has none).
  EXPECT_TRUE(applicationManifests(dir.build("stub = \"stub.exe\"\n" + setup)).empty());
  // Each accepted level must produce exactly one application manifest whose
  // requestedExecutionLevel names that level.
  for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
    const auto found = applicationManifests(
        dir.build("stub = \"stub.exe\"\nexecution_level = \"" + std::string(level) + "\"\n" + setup));
    ASSERT_EQ(found.size(), 1u) << level;
    EXPECT_NE(found[0].find("<requestedExecutionLevel level=\"" + std::string(level) + "\""), std::string::npos)
        << found[0];
  }
  // A value outside the three levels is refused at build time with PackError rather than written
  // through.
  EXPECT_THROW(dir.build("stub = \"stub.exe\"\nexecution_level = \"root\"\n" + setup), PackError);
}

TEST(PackerBuild, TheStubOptionOverridesTheManifest) {
  PackageDir dir;
  // The manifest names a stub that does not exist, so the build succeeds only if the third
  // argument's PE32+ stub replaces it; pe32Plus on the output shows which stub was used.
  writeFile(dir / "pkg.toml", "stub = \"missing.exe\"\n[setup]\nprogram = \"setup.exe\"\n");
  buildPackageFile(dir / "pkg.toml", dir / "out.exe", stubPath(StubKind::Pe32Plus));
  EXPECT_TRUE(parsePeLayout(readFileBytes(dir / "out.exe"), "out").pe32Plus);
}

TEST(PackerTrust, PublicKeyRecordIsModulusThenExponent) {
  PackageDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  const Package p(dir.build(std::string(kSetup) + kTrust + "public_key = \"k.pub.pem\"\n"));
  const Bytes& record = p.payloads.at("PUBLICKEY");
  // 256 bytes in all: the first 128 hold the modulus of the 1024-bit key, and the exponent is
  // right-aligned in the remaining 128.
  ASSERT_EQ(record.size(), 256u);
  EXPECT_EQ(readLe32(p.resources.at("PUBLICKEY").data() + 4), 0) << "stored";

  // The modulus as openssl prints it, and the exponent 65537 at the end.
  const std::string modulus = runCommand("openssl rsa -pubin -in " + key.publicPem + " -noout -modulus");
  std::string hex;
  // openssl prints the modulus as big-endian upper-case hex, so the first 128 record bytes,
  // formatted with %02X in order, must match that line exactly.
  for (size_t i = 0; i < 128; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", record[i]);
    hex += two;
  }
  EXPECT_EQ(modulus, "Modulus=" + hex + "\n");
  // The exponent field is big-endian and zero-padded on the left: 125 zero bytes, then 01 00 01,
  // which is 65537.
  EXPECT_EQ(Bytes(record.begin() + 128, record.end() - 3), Bytes(125, 0));
  EXPECT_EQ(Bytes(record.end() - 3, record.end()), (Bytes{0x01, 0x00, 0x01}));
}

TEST(PackerTrust, ClientLocatorLayout) {
  PackageDir dir;
  const std::string identity(80, 'I');  // exactly full: no NUL needed
  const Package p(
      dir.build(std::string(kSetup) + "[client]\nidentity = \"" + identity +
                "\"\nkey_id = \"0123456789abcdef\"\ndirectory = \"D:\\\\Apps\\\\Client\"\nfile_code = \"7Q\"\n"));
  // The expected locator starts zeroed, so every byte not copied below must be zero in the record,
  // including the rest of each shorter field. The manifest's doubled backslashes arrive as single
  // ones in the stored directory.
  Bytes expected(kLocatorSize, 0);
  std::copy(identity.begin(), identity.end(), expected.begin() + kLocatorIdentityOffset);
  // The key id is stored as given, in lower case, unlike the upper-cased signer identifier derived
  // from it in SignerIdentifierChoice.
  const std::string keyId = "0123456789abcdef", directory = "D:\\Apps\\Client";
  std::copy(keyId.begin(), keyId.end(), expected.begin() + kLocatorKeyIdOffset);
  std::copy(directory.begin(), directory.end(), expected.begin() + kLocatorDirectoryOffset);
  expected[kLocatorFileCodeOffset] = '7';
  expected[kLocatorFileCodeOffset + 1] = 'Q';
  EXPECT_EQ(p.payloads.at("VKRINFO"), expected);
}

TEST(PackerTrust, SignaturesVerifyAndTamperingIsCaught) {
  PackageDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  // A second key pair supplies a public key that signed nothing, for the checks that must fail.
  const KeyFiles other = makeRsaKey(dir, "other");
  const std::string signedPackage = R"(
stub = "stub.exe"
[setup]
program = "setup.exe"
[[directory]]
path = "d"
[[file]]
source = "readme.txt"
[[file]]
source = "data.bin"
directory = 0
[trust]
module = "data.bin"
public_key = "k.pub.pem"
signing_key = "k.pem"
)";
  const std::string out = dir.build(signedPackage);
  const Package p(out);
  // Each signed entry gets a 128-byte signature, the size of a 1024-bit RSA signature. The module
  // packed as CMOBASE is a file entry too, but it gets no signature record.
  for (const char* key : {"QELEXECUTABLESIGNATURE", "QELDATA00000SIGNATURE", "QELDATA00001SIGNATURE"})
    EXPECT_EQ(p.payloads.at(key).size(), 128u) << key;
  EXPECT_FALSE(p.has("CMOBASESIGNATURE"));
  EXPECT_EQ(p.payloads.at("CMOBASE"), buildFileEntry("data.bin", toBytes("\x01\x02\x03")));

  // The signature covers SHA-1 of the whole entry plus the package key id.
  const EntryVerifier verifier(key.publicPem);
  const Bytes& entry = p.payloads.at("QELDATA00001");
  EXPECT_TRUE(verifier.verify(entry, kPackageKeyIdentifier, p.payloads.at("QELDATA00001SIGNATURE")));
  // The last 3 bytes of the entry are data.bin's contents. Verifying them alone must fail, so the
  // signature covers the whole entry and not just the file data.
  const Bytes dataOnly(entry.end() - 3, entry.end());
  EXPECT_FALSE(verifier.verify(dataOnly, kPackageKeyIdentifier, p.payloads.at("QELDATA00001SIGNATURE")));
  // A different 16-character identifier must also fail, which shows the identifier is part of what
  // was signed.
  EXPECT_FALSE(verifier.verify(entry, "SOMEONE-ELSE-ID!", p.payloads.at("QELDATA00001SIGNATURE")));

  using Outcomes = std::vector<std::pair<std::string, EntryCheck::Outcome>>;
  // Reduces verifyPackage's checks to pairs of key and outcome in the order they are returned. The
  // expectations therefore also fix that order: the setup program first, then the data entries by
  // index.
  auto outcomes = [](const std::string& path, const std::string& pem, const std::string& id) {
    Outcomes o;
    for (const EntryCheck& c : verifyPackage(readFileBytes(path), path, pem, id)) o.emplace_back(c.key, c.outcome);
    return o;
  };
  EXPECT_EQ(outcomes(out, key.publicPem, kPackageKeyIdentifier), (Outcomes{{"QELEXECUTABLE", EntryCheck::Passed},
                                                                           {"QELDATA00000", EntryCheck::Passed},
                                                                           {"QELDATA00001", EntryCheck::Passed}}));
  // With the unrelated public key, every signature fails and none is skipped.
  EXPECT_EQ(outcomes(out, other.publicPem, kPackageKeyIdentifier), (Outcomes{{"QELEXECUTABLE", EntryCheck::Failed},
                                                                             {"QELDATA00000", EntryCheck::Failed},
                                                                             {"QELDATA00001", EntryCheck::Failed}}));

  // Tampering after signing: the indexed entry moves to another directory
  // index, its signature stays the one over the original entry.
  const std::string tampered = dir.build(signedPackage + R"(
[[record]]
key = "qelData00001"
override = true
hex = "09000000 03000000 00 01000000 646174612e62696e 00 010203"
)");
  EXPECT_EQ(outcomes(tampered, key.publicPem, kPackageKeyIdentifier), (Outcomes{{"QELEXECUTABLE", EntryCheck::Passed},
                                                                                {"QELDATA00000", EntryCheck::Passed},
                                                                                {"QELDATA00001", EntryCheck::Failed}}));

  // A dropped signature shows as unsigned.
  const std::string dropped = dir.build(
      signedPackage + "[[record]]\nkey = \"qelData00000Signature\"\noverride = true\nraw = true\nhex = \"\"\n");
  EXPECT_EQ(outcomes(dropped, key.publicPem, kPackageKeyIdentifier)[1].second, EntryCheck::Unreadable);
}

TEST(PackerTrust, SignerIdentifierChoice) {
  const struct {
    const char* label;
    const char* trust;
    const char* expectedId;
  } cases[] = {
      {"package key: the built-in identifier", "public_key = \"k.pub.pem\"\n", kPackageKeyIdentifier},
      {"explicit identifier", "public_key = \"k.pub.pem\"\nsigner_id = \"ABCDEF0123456789\"\n", "ABCDEF0123456789"},
      {"installed client: its key id in upper case",
       "[client]\nidentity = \"c\"\nkey_id = \"00aa11bb22cc33dd\"\ndirectory = \"C:\\\\x\"\nfile_code = \"1\"\n",
       "00AA11BB22CC33DD"},
  };
  // Every case signs with k.pem. Verifying the setup program against expectedId shows which
  // identifier went into the signature: the built-in one, the explicit signer_id, or the [client]
  // key_id upper-cased ("00aa11bb22cc33dd" becomes "00AA11BB22CC33DD").
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PackageDir dir;
    const KeyFiles key = makeRsaKey(dir, "k");
    const Package p(dir.build(std::string(kSetup) + kTrust + c.trust));
    const EntryVerifier verifier(key.publicPem);
    EXPECT_TRUE(verifier.verify(p.payloads.at("QELEXECUTABLE"), c.expectedId, p.payloads.at("QELEXECUTABLESIGNATURE")));
  }
}

TEST(PackerTrust, PackageKeyMustHave1024Bits) {
  // A key both smaller and larger than 1024 bits is refused. The message must name the required
  // size and the key file that was given.
  for (unsigned bits : {512u, 2048u}) {
    PackageDir dir;
    makeRsaKey(dir, "k", bits);
    try {
      dir.build(std::string(kSetup) + kTrust + "public_key = \"k.pub.pem\"\n");
      ADD_FAILURE() << bits << " bits accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find("1024-bit"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("k.pub.pem"), std::string::npos) << e.what();
    }
    // A refused build must leave no output file at all, not a partial package.
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
  }
}

TEST(PackerTrust, ThePrivateKeyNeverReachesTheOutput) {
  PackageDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  // The package is built with kTrust's signing_key, so the private key is read during the build.
  // The checks below search the finished file for pieces of it.
  const Bytes out = readFileBytes(dir.build(std::string(kSetup) + kTrust + "public_key = \"k.pub.pem\"\n"));
  // Neither the PEM text nor the private exponent appear anywhere.
  EVP_PKEY* pkey = nullptr;
  FILE* f = std::fopen(key.privatePem.c_str(), "r");
  pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(pkey, nullptr);
  BIGNUM* d = nullptr;
  // d is the RSA private exponent, fetched through the OpenSSL 3 parameter interface. BN_bn2bin
  // writes it big-endian into a buffer sized by BN_num_bytes.
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d), 1);
  Bytes exponent(size_t(BN_num_bytes(d)));
  BN_bn2bin(d, exponent.data());
  BN_free(d);
  EVP_PKEY_free(pkey);
  const Bytes pem = readFileBytes(key.privatePem);
  // A 40-byte slice from inside the PEM text. The exponent search uses only its first 32 bytes,
  // which any verbatim copy of the exponent would contain.
  const Bytes pemLine(pem.begin() + 40, pem.begin() + 80);
  EXPECT_EQ(std::search(out.begin(), out.end(), exponent.begin(), exponent.begin() + 32), out.end());
  EXPECT_EQ(std::search(out.begin(), out.end(), pemLine.begin(), pemLine.end()), out.end());
}

// A [[tree]] adds every file below its folder in a fixed order, and the
// folders those files need, parents first, sharing the [[directory]]s that
// name the same path (letter case aside).
TEST(PackerTree, FilesAndFoldersOfATree) {
  PackageDir dir;
  // "app/empty" holds no files and "app/cache" holds only an excluded file, so neither may yield a
  // folder record.
  for (const char* folder : {"app/bin/x64", "app/lib", "app/empty", "app/cache"}) fs::create_directories(dir / folder);
  const struct {
    const char* path;
    const char* text;
  } files[] = {{"app/readme.txt", "r"}, {"app/bin/b.dll", "b"}, {"app/bin/a.dll", "a"},  {"app/bin/x64/c.dll", "c"},
               {"app/lib/l.lib", "l"},  {"app/lib/l.pdb", "p"}, {"app/cache/t.tmp", "t"}};
  // b.dll is written before a.dll, so the expected order a.dll, b.dll shows that the tree sorts
  // names instead of following creation order.
  for (const auto& f : files) writeFile(dir / f.path, f.text);
  // directory = "program" matches the [[directory]] "Program" despite the case difference, and the
  // target "program\\tool" nests under that same shared folder.
  const Package p(dir.build(R"(
stub = "stub.exe"
[setup]
program = "setup.exe"
[[directory]]
path = "Program"
[[file]]
source = "data.bin"
directory = "program"
[[tree]]
source = "app"
target = "program\\tool"
exclude = ["*.pdb", "cache/"]
)"));
  // [[file]]s first, then the tree: a folder's files before its subfolders.
  const struct {
    const char* name;
    int directory;
    const char* data;
  } entries[] = {{"data.bin", 0, "\x01\x02\x03"},
                 {"readme.txt", 1, "r"},
                 {"a.dll", 2, "a"},
                 {"b.dll", 2, "b"},
                 {"c.dll", 3, "c"},
                 {"l.lib", 4, "l"}};
  // Six entries: data.bin from [[file]] in folder 0, then the tree's five files left once l.pdb
  // and cache/t.tmp are excluded. Each directory number indexes the folder list checked below.
  ASSERT_EQ(p.int32("QELDATACOUNT"), 6);
  for (size_t i = 0; i < 6; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "QELDATA%05d", int(i));
    EXPECT_EQ(p.payloads.at(key), buildFileEntry(entries[i].name, toBytes(entries[i].data), entries[i].directory))
        << key;
  }
  // "Program" is shared; empty and excluded folders get no record.
  ASSERT_EQ(p.int32("QELDIRCOUNT"), 5);
  // The shared folder keeps the spelling "Program" from its [[directory]]. The tree's folders take
  // the target's lower-case spelling and come parents before children.
  const char* folders[] = {"Program", "program\\tool", "program\\tool\\bin", "program\\tool\\bin\\x64",
                           "program\\tool\\lib"};
  for (int i = 0; i < 5; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "QELDIR%05d", i);
    EXPECT_EQ(p.text(key), payloadText(folders[i])) << key;
  }
}

TEST(PackerTree, ClashesInsideATreeAreRefused) {
  PackageDir dir;
  fs::create_directories(dir / "app");
  writeFile(dir / "app/Setup.exe", "a");
  writeFile(dir / "app/x.txt", "x");
  writeFile(dir / "app/X.TXT", "y");  // one file on Windows
  const struct {
    const char* label;
    const char* tree;
    const char* mention;
  } cases[] = {
      {"two names that differ in case only", "[[tree]]\nsource = \"app\"\ntarget = \"t\"\nexclude = [\"Setup.exe\"]",
       "is already taken by data file"},
      {"a file named like the setup program", "[[tree]]\nsource = \"app\"\nexclude = [\"x.txt\"]",
       "taken by the setup program"},
      {"a missing folder", "[[tree]]\nsource = \"nowhere\"", "nowhere is not a folder"},
      {"a target outside the workspace", "[[tree]]\nsource = \"app\"\ntarget = '..\\up'", "target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      dir.build(std::string("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n") + c.tree + "\n");
      ADD_FAILURE() << "built";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find("pkg.toml:4: [[tree]] 0"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
    }
  }
}

// Names and texts arrive in the code page's bytes; the setup program's exit
// code is passed on only on request.
TEST(PackerBuild, CodePagesAndTheExitCodeRecord) {
  // Each case pairs UTF-8 text in the manifest with the bytes it must become in that Windows code
  // page. Pages 1250 to 1252 give one byte per letter, while 932 and 936 give two, for example 4
  // bytes for two CJK characters.
  const struct {
    int codepage;
    const char* name;  // UTF-8 in the manifest
    Bytes nameBytes;
    const char* text;
    Bytes textBytes;
  } cases[] = {
      {1252,
       "donn\u00e9es.txt",
       {'d', 'o', 'n', 'n', 0xE9, 'e', 's', '.', 't', 'x', 't'},
       "Gr\u00f6\u00dfe",
       {'G', 'r', 0xF6, 0xDF, 'e'}},
      {1250, "\u017elu\u0165", {0x9E, 'l', 'u', 0x9D}, "\u0141\u00f3d\u017a", {0xA3, 0xF3, 'd', 0x9F}},
      {1251,
       "\u0444\u0430\u0439\u043b",
       {0xF4, 0xE0, 0xE9, 0xEB},
       "\u041f\u0440\u0438\u0432\u0435\u0442",
       {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}},
      {932, "\u65e5\u672c", {0x93, 0xFA, 0x96, 0x7B}, "\u30bd\u30d5\u30c8", {0x83, 0x5C, 0x83, 0x74, 0x83, 0x67}},
      {936, "\u4e2d\u6587", {0xD6, 0xD0, 0xCE, 0xC4}, "\u5b89\u88c5", {0xB0, 0xB2, 0xD7, 0xB0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codepage);
    PackageDir dir;
    const Package p(dir.build("stub = \"stub.exe\"\ncodepage = " + std::to_string(c.codepage) +
                              "\n[setup]\nprogram = \"setup.exe\"\narguments = \"" + c.text +
                              "\"\npass_exit_code = true\n[[directory]]\npath = \"" + c.name +
                              "\"\n[[file]]\nsource = \"data.bin\"\ndirectory = 0\nname = \"" + c.name +
                              "\"\n[state]\ntitle = \"" + c.text + "\"\n"));
    // Arguments and folder paths are stored NUL-terminated, so a NUL is appended to the expected
    // bytes. The entry name and the state text are compared without one.
    Bytes text = c.textBytes;
    text.push_back(0);
    EXPECT_EQ(p.payloads.at("QELSTARTUP"), text);
    Bytes folder = c.nameBytes;
    folder.push_back(0);
    EXPECT_EQ(p.payloads.at("QELDIR00000"), folder);
    const std::string name(c.nameBytes.begin(), c.nameBytes.end());
    EXPECT_EQ(p.payloads.at("QELDATA00000"), buildFileEntry(name, toBytes("\x01\x02\x03"), 0));
    const std::string state = "[state]\r\ntitle=" + std::string(c.textBytes.begin(), c.textBytes.end()) + "\r\n";
    EXPECT_EQ(p.text("QELSTATE"), state);
    // pass_exit_code = true becomes the 32-bit integer 1.
    EXPECT_EQ(p.int32("QELPASSEXITCODE"), 1);
  }
  PackageDir dir;
  // Without pass_exit_code, the record is left out entirely instead of being written as 0.
  EXPECT_FALSE(Package(dir.build("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n")).has("QELPASSEXITCODE"));
}

// [setup.exit_codes] in each spelling of a 32-bit code gives one stored
// "qelExitCodeMap" of little-endian pairs sorted by the setup program's code;
// an empty table gives no record and a warning.
TEST(PackerBuild, TheExitCodeMapRecord) {
  Bytes atBound;  // 0 to 1023, each mapped to 0xFFFFFFFF
  std::string atBoundKeys;
  // Each of the 1024 codes adds an 8-byte pair, 8192 payload bytes in all. The two low bytes carry
  // the code, and the upper two stay zero because no code reaches 65536.
  for (uint32_t code = 0; code < 1024; ++code) {
    atBoundKeys += std::to_string(code) + " = 4294967295\n";
    for (uint8_t b : {uint8_t(code), uint8_t(code >> 8), uint8_t(0), uint8_t(0), uint8_t(0xFF), uint8_t(0xFF),
                      uint8_t(0xFF), uint8_t(0xFF)})
      atBound.push_back(b);
  }
  // First case: pairs sort by the setup program's code, so 2 -> 0 comes before 1641 -> 3010; 1641
  // is 0x0669 (bytes 69 06) and 3010 is 0x0BC2 (bytes C2 0B). Negative keys are read as unsigned:
  // -2147024891 is 0x80070005, -1 is 0xFFFFFFFF and -2147483648 is 0x80000000, so they sort after
  // 0x7FFFFFFF. The quoted "7" counts as 7, and 0XaBc as 0xABC.
  const struct {
    std::string keys;  // below [setup.exit_codes]
    Bytes payload;     // empty: no record
  } cases[] = {
      {"1641 = 3010\n2 = 0\n", {0x02, 0, 0, 0, 0, 0, 0, 0, 0x69, 0x06, 0, 0, 0xC2, 0x0B, 0, 0}},
      // Negative keys are the same 32 bits; both ends of each range.
      {"-2147024891 = 1\n0x7FFFFFFF = 4294967295\n0 = 0xFFFFFFFF\n-1 = 0\n",
       {0,    0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
        0x05, 0, 0x07, 0x80, 1,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0}},
      {"-2147483648 = 2\n4294967294 = 3\n0XaBc = 4\n\"7\" = 5\n",
       {7, 0, 0, 0,    5, 0, 0, 0, 0xBC, 0x0A, 0,    0,    4, 0, 0, 0,
        0, 0, 0, 0x80, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}},
      {atBoundKeys, atBound},
      {"", {}},
  };
  // A static local can be reached from the lambda without a capture. It is cleared at the start of
  // each case, so each case counts only its own warnings.
  static std::vector<std::string> warned;
  BuildOptions options;
  options.warn = [](const std::string& text) { warned.push_back(text); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.substr(0, 60));
    warned.clear();
    PackageDir dir;
    writeFile(dir / "pkg.toml", std::string(kSetup) + "pass_exit_code = true\n[setup.exit_codes]\n" + c.keys);
    buildPackageFile(dir / "pkg.toml", dir / "out.exe", "", options);
    const Package p(dir / "out.exe");
    EXPECT_EQ(p.int32("QELPASSEXITCODE"), 1);
    if (c.payload.empty()) {
      EXPECT_FALSE(p.has("QELEXITCODEMAP"));
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find("pkg.toml:5: [setup.exit_codes]: no exit codes; nothing is mapped"), std::string::npos)
          << warned[0];
      continue;
    }
    EXPECT_TRUE(warned.empty()) << warned[0];
    Bytes stored(8);
    // The expected resource is the payload behind an 8-byte header: its length at offset 0 and
    // zero at offset 4, the value these tests read as stored.
    writeLe32(stored.data(), int32_t(c.payload.size()));
    writeLe32(stored.data() + 4, 0);  // never compressed, like the other small records
    stored.insert(stored.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(p.resources.at("QELEXITCODEMAP"), stored);
  }
}

}  // namespace
