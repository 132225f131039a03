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
#include "trust/package_key_id.h"

using namespace packer_fixtures;

namespace {

// A scratch folder with a stub and a few input files beside the manifest.
class PackageDir : public ScratchDir {
 public:
  PackageDir() {
    fs::copy_file(stubPath(StubKind::Pe32), *this / "stub.exe");
    writeFile(*this / "setup.exe", "MZ pretend setup program");
    writeFile(*this / "readme.txt", std::string(5000, 'r'));
    writeFile(*this / "data.bin", "\x01\x02\x03");
    writeFile(*this / "splash.jpg", "\xff\xd8\xff\xe0 not really a jpeg");
  }
  std::string build(const std::string& manifest, const std::string& name = "pkg.toml") {
    writeFile(*this / name, manifest);
    buildPackageFile(*this / name, *this / "out.exe");
    return *this / "out.exe";
  }
};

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
  EXPECT_EQ(p.int32("QELCHECKAUTHENTICODE"), 1);
  EXPECT_EQ(p.payloads.at("QELEXECUTABLE"), buildFileEntry("setup.exe", toBytes("MZ pretend setup program")));
  EXPECT_EQ(p.text("QELSTARTUP"), payloadText("/silent /log:x.txt"));
  EXPECT_EQ(p.int32("QELDIRCOUNT"), 2);
  EXPECT_EQ(p.text("QELDIR00000"), payloadText("data"));
  EXPECT_EQ(p.text("QELDIR00001"), payloadText("data\\sub"));
  EXPECT_EQ(p.int32("QELDATACOUNT"), 2);
  EXPECT_EQ(p.payloads.at("QELDATA00000"), buildFileEntry("readme.txt", toBytes(std::string(5000, 'r'))));
  EXPECT_EQ(p.payloads.at("QELDATA00001"), buildFileEntry("renamed.bin", toBytes("\x01\x02\x03"), 1));
  EXPECT_EQ(p.text("QELSPLASHSCREEN"), "\xff\xd8\xff\xe0 not really a jpeg");
  EXPECT_EQ(p.text("QELSAVESPLASHSCREENAS"), payloadText("splash.bmp"));
  // The state keys keep their fixed order whatever the manifest's order.
  EXPECT_EQ(p.text("QELSTATE"), "[state]\r\ntitle=Setup\r\nmessage=Ready\r\nstep2=Unpacking...\r\n");
  EXPECT_EQ(
      p.text("QELERRMSG"),
      "[errmsg]\r\nerrmsg_general=Something failed\r\nerrmsg_0000002=No setup\r\nerrmsg_0000014=No signature\r\n");
  // The compressible entry is deflated, the tiny ones are stored.
  EXPECT_NE(readLe32(p.resources.at("QELDATA00000").data() + 4), 0);
  EXPECT_EQ(readLe32(p.resources.at("QELDATA00001").data() + 4), 0);
  EXPECT_EQ(p.resources.size(), 13u);
}

TEST(PackerBuild, OptionalRecordsStayAbsent) {
  PackageDir dir;
  const Package p(dir.build("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\nname = \"install.exe\"\n"));
  EXPECT_EQ(p.payloads.at("QELEXECUTABLE"), buildFileEntry("install.exe", toBytes("MZ pretend setup program")));
  EXPECT_EQ(p.int32("QELDATACOUNT"), 0);  // always written
  for (const char* absent : {"QELSTARTUP", "QELDIRCOUNT", "QELCHECKAUTHENTICODE", "QELSTATE", "QELERRMSG", "PUBLICKEY",
                             "VKRINFO", "CMOBASE", "QELEXECUTABLESIGNATURE", "QELSPLASHSCREEN"})
    EXPECT_FALSE(p.has(absent)) << absent;
}

TEST(PackerBuild, ScalarAndRawRecords) {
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
    const Package p(dir.build(std::string("stub = \"stub.exe\"\n") + c.manifest + "\n"));
    if (c.raw) {
      EXPECT_EQ(p.resources.at(c.key), c.payload);
      EXPECT_EQ(p.payloads.count(c.key), 0u) << "the launcher's decoder refuses it";
    } else {
      EXPECT_EQ(p.payloads.at(c.key), c.payload);
    }
  }
}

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
)"));
  const struct {
    const char* key;
    bool compressed;
  } expected[] = {{"A", false}, {"B", true}, {"C", true}, {"D", false}};
  for (const auto& e : expected) {
    EXPECT_EQ(readLe32(p.resources.at(e.key).data() + 4) != 0, e.compressed) << e.key;
    EXPECT_EQ(p.payloads.count(e.key), 1u) << e.key;
  }
}

TEST(PackerBuild, SameInputsGiveTheSameBytes) {
  PackageDir dir;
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
  for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
    const auto found = applicationManifests(
        dir.build("stub = \"stub.exe\"\nexecution_level = \"" + std::string(level) + "\"\n" + setup));
    ASSERT_EQ(found.size(), 1u) << level;
    EXPECT_NE(found[0].find("<requestedExecutionLevel level=\"" + std::string(level) + "\""), std::string::npos)
        << found[0];
  }
  EXPECT_THROW(dir.build("stub = \"stub.exe\"\nexecution_level = \"root\"\n" + setup), PackError);
}

TEST(PackerBuild, TheStubOptionOverridesTheManifest) {
  PackageDir dir;
  writeFile(dir / "pkg.toml", "stub = \"missing.exe\"\n");
  buildPackageFile(dir / "pkg.toml", dir / "out.exe", stubPath(StubKind::Pe32Plus));
  EXPECT_TRUE(parsePeLayout(readFileBytes(dir / "out.exe"), "out").pe32Plus);
}

TEST(PackerTrust, PublicKeyRecordIsModulusThenExponent) {
  PackageDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  const Package p(dir.build("stub = \"stub.exe\"\n[trust]\npublic_key = \"k.pub.pem\"\n"));
  const Bytes& record = p.payloads.at("PUBLICKEY");
  ASSERT_EQ(record.size(), 256u);
  EXPECT_EQ(readLe32(p.resources.at("PUBLICKEY").data() + 4), 0) << "stored";

  // The modulus as openssl prints it, and the exponent 65537 at the end.
  const std::string modulus = runCommand("openssl rsa -pubin -in " + key.publicPem + " -noout -modulus");
  std::string hex;
  for (size_t i = 0; i < 128; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", record[i]);
    hex += two;
  }
  EXPECT_EQ(modulus, "Modulus=" + hex + "\n");
  EXPECT_EQ(Bytes(record.begin() + 128, record.end() - 3), Bytes(125, 0));
  EXPECT_EQ(Bytes(record.end() - 3, record.end()), (Bytes{0x01, 0x00, 0x01}));
}

TEST(PackerTrust, ClientLocatorLayout) {
  PackageDir dir;
  const std::string identity(80, 'I');  // exactly full: no NUL needed
  const Package p(
      dir.build("stub = \"stub.exe\"\n[client]\nidentity = \"" + identity +
                "\"\nkey_id = \"0123456789abcdef\"\ndirectory = \"D:\\\\Apps\\\\Client\"\nfile_code = \"7Q\"\n"));
  Bytes expected(227, 0);
  std::copy(identity.begin(), identity.end(), expected.begin());
  const std::string keyId = "0123456789abcdef", directory = "D:\\Apps\\Client";
  std::copy(keyId.begin(), keyId.end(), expected.begin() + 80);
  std::copy(directory.begin(), directory.end(), expected.begin() + 96);
  expected[224] = '7';
  expected[225] = 'Q';
  EXPECT_EQ(p.payloads.at("VKRINFO"), expected);
}

TEST(PackerTrust, SignaturesVerifyAndTamperingIsCaught) {
  PackageDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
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
  for (const char* key : {"QELEXECUTABLESIGNATURE", "QELDATA00000SIGNATURE", "QELDATA00001SIGNATURE"})
    EXPECT_EQ(p.payloads.at(key).size(), 128u) << key;
  EXPECT_FALSE(p.has("CMOBASESIGNATURE"));
  EXPECT_EQ(p.payloads.at("CMOBASE"), buildFileEntry("data.bin", toBytes("\x01\x02\x03")));

  // The signature covers SHA-1 of the whole entry plus the package key id.
  const EntryVerifier verifier(key.publicPem);
  const Bytes& entry = p.payloads.at("QELDATA00001");
  EXPECT_TRUE(verifier.verify(entry, kPackageKeyIdentifier, p.payloads.at("QELDATA00001SIGNATURE")));
  const Bytes dataOnly(entry.end() - 3, entry.end());
  EXPECT_FALSE(verifier.verify(dataOnly, kPackageKeyIdentifier, p.payloads.at("QELDATA00001SIGNATURE")));
  EXPECT_FALSE(verifier.verify(entry, "SOMEONE-ELSE-ID!", p.payloads.at("QELDATA00001SIGNATURE")));

  using Outcomes = std::vector<std::pair<std::string, EntryCheck::Outcome>>;
  auto outcomes = [](const std::string& path, const std::string& pem, const std::string& id) {
    Outcomes o;
    for (const EntryCheck& c : verifyPackage(readFileBytes(path), path, pem, id)) o.emplace_back(c.key, c.outcome);
    return o;
  };
  EXPECT_EQ(outcomes(out, key.publicPem, kPackageKeyIdentifier), (Outcomes{{"QELEXECUTABLE", EntryCheck::Passed},
                                                                           {"QELDATA00000", EntryCheck::Passed},
                                                                           {"QELDATA00001", EntryCheck::Passed}}));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PackageDir dir;
    const KeyFiles key = makeRsaKey(dir, "k");
    const Package p(dir.build(
        std::string("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n[trust]\nsigning_key = \"k.pem\"\n") +
        c.trust));
    const EntryVerifier verifier(key.publicPem);
    EXPECT_TRUE(verifier.verify(p.payloads.at("QELEXECUTABLE"), c.expectedId, p.payloads.at("QELEXECUTABLESIGNATURE")));
  }
}

TEST(PackerTrust, PackageKeyMustHave1024Bits) {
  for (unsigned bits : {512u, 2048u}) {
    PackageDir dir;
    makeRsaKey(dir, "k", bits);
    try {
      dir.build("stub = \"stub.exe\"\n[trust]\npublic_key = \"k.pub.pem\"\n");
      ADD_FAILURE() << bits << " bits accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find("1024-bit"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("k.pub.pem"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
  }
}

TEST(PackerTrust, ThePrivateKeyNeverReachesTheOutput) {
  PackageDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  const Bytes out =
      readFileBytes(dir.build("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n[trust]\npublic_key = "
                              "\"k.pub.pem\"\nsigning_key = \"k.pem\"\n"));
  // Neither the PEM text nor the private exponent appear anywhere.
  EVP_PKEY* pkey = nullptr;
  FILE* f = std::fopen(key.privatePem.c_str(), "r");
  pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(pkey, nullptr);
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d), 1);
  Bytes exponent(size_t(BN_num_bytes(d)));
  BN_bn2bin(d, exponent.data());
  BN_free(d);
  EVP_PKEY_free(pkey);
  const Bytes pem = readFileBytes(key.privatePem);
  const Bytes pemLine(pem.begin() + 40, pem.begin() + 80);
  EXPECT_EQ(std::search(out.begin(), out.end(), exponent.begin(), exponent.begin() + 32), out.end());
  EXPECT_EQ(std::search(out.begin(), out.end(), pemLine.begin(), pemLine.end()), out.end());
}

}  // namespace
