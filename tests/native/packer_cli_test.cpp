// The qelpack command line: exit codes, what each command prints, and that a
// failed build reports on stderr and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "packer_fixtures.h"

using namespace packer_fixtures;

namespace {

// The executable sits at the top of the build tree, two levels above us.
std::string qelpack() {
  // /proc/self/exe is Linux-specific. The first parent_path gives the test binary's folder, and
  // the next two climb to where qelpack is expected.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "qelpack").string();
}

struct CliRun {
  int status;
  std::string output;
};

// runCommand fills in the raw wait status. WEXITSTATUS takes the exit code that the tests compare
// from it, which is meaningful only when the tool exited normally.
CliRun run(const std::string& arguments) {
  int status = 0;
  std::string output = runCommand(qelpack() + " " + arguments, &status);
  return {WEXITSTATUS(status), output};
}

TEST(PackerCli, BuildInspectVerify) {
  // Fails once, naming the expected path, when qelpack is missing, instead of letting every run
  // below fail.
  ASSERT_TRUE(fs::exists(qelpack())) << qelpack();
  ScratchDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  const KeyFiles other = makeRsaKey(dir, "other");
  writeFile(dir / "setup.exe", "setup");
  writeFile(dir / "cmo.dll", "module");
  writeFile(dir / "pkg.toml",
            "[setup]\nprogram = \"setup.exe\"\narguments = \"/q\"\n[trust]\nmodule = \"cmo.dll\"\npublic_key = "
            "\"k.pub.pem\"\nsigning_key = \"k.pem\"\n");
  const std::string out = dir / "out.exe";

  // The manifest has no stub line, so --stub must supply one. The 6 records are CMOBASE,
  // PUBLICKEY, QELDATACOUNT, QELEXECUTABLE, its signature and QELSTARTUP.
  CliRun build = run("build " + (dir / "pkg.toml") + " -o " + out + " --stub " + stubPath(StubKind::Pe32Plus));
  ASSERT_EQ(build.status, 0) << build.output;
  // One summary line: what went in, what came out.
  EXPECT_EQ(
      build.output.rfind("qelpack: wrote " + out + ": setup program and 0 data files in 0 folders, 6 records; ", 0), 0u)
      << build.output;
  // Exactly one newline: the summary is the only line printed on a successful build.
  EXPECT_EQ(std::count(build.output.begin(), build.output.end(), '\n'), 1) << build.output;
  // -q silences the summary entirely, so success prints nothing.
  EXPECT_EQ(run("-q build " + (dir / "pkg.toml") + " -o " + out + " --stub " + stubPath(StubKind::Pe32Plus)).output,
            "");

  // --records prints the key, the payload size and the compression marker, sorted by key.
  // QELSTARTUP is 3 bytes ("/q" plus its NUL), QELDATACOUNT is the 4-byte zero count, and the
  // signature is 128 bytes.
  CliRun inspect = run("inspect --records " + out);
  EXPECT_EQ(inspect.status, 0);
  EXPECT_EQ(inspect.output,
            "CMOBASE 22 0\n"
            "PUBLICKEY 256 0\n"
            "QELDATACOUNT 4 0\n"
            "QELEXECUTABLE 23 0\n"
            "QELEXECUTABLESIGNATURE 128 0\n"
            "QELSTARTUP 3 0\n");

  // Without --public-key the package's own key; with another key the
  // difference is reported and fails the check.
  const struct {
    std::string arguments;
    int status;
    const char* output;
  } verifies[] = {
      {"", 0, "QELEXECUTABLE passed\n"},
      {"--public-key " + key.publicPem, 0, "QELEXECUTABLE passed\n"},
      {"--public-key " + other.publicPem, 1, "PUBLICKEY differs from --public-key\nQELEXECUTABLE FAILED\n"},
      {"--signer-id 0123456789ABCDEF", 1, "QELEXECUTABLE FAILED\n"},
  };
  // Every run checks the same out.exe. The --signer-id case keeps the package's key but changes
  // the identifier, so the signature fails even though the key matches.
  for (const auto& v : verifies) {
    CliRun verify = run("verify " + out + " " + v.arguments);
    EXPECT_EQ(verify.status, v.status) << v.arguments;
    EXPECT_EQ(verify.output, v.output) << v.arguments;
  }
}

// The launcher refuses every unsigned entry once a module is loaded: a
// package with a module and no signing key is refused at pack time (exit 1,
// nothing written); one with the key builds.
TEST(PackerCli, ModuleWithoutSigningKeyIsRefused) {
  ScratchDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  writeFile(dir / "setup.exe", "setup");
  writeFile(dir / "mod.dll", "module");
  const std::string head =
      "[setup]\nprogram = \"setup.exe\"\n[trust]\nmodule = \"mod.dll\"\npublic_key = \"k.pub.pem\"\n";
  // The unsigned build runs first. out.exe is removed before each build, so its presence
  // afterwards reflects only that run: absent with exit 1 and "no signing_key" without the key,
  // present with exit 0 with it.
  for (bool signed_ : {false, true}) {
    writeFile(dir / "pkg.toml", head + (signed_ ? "signing_key = \"k.pem\"\n" : ""));
    fs::remove(dir / "out.exe");
    CliRun build =
        run("build " + (dir / "pkg.toml") + " -o " + (dir / "out.exe") + " --stub " + stubPath(StubKind::Pe32Plus));
    EXPECT_EQ(build.status, signed_ ? 0 : 1) << build.output;
    EXPECT_EQ(build.output.find("no signing_key") != std::string::npos, !signed_) << build.output;
    EXPECT_EQ(fs::exists(dir / "out.exe"), signed_);
  }
}

TEST(PackerCli, FailuresExitNonZeroWithTheReason) {
  ScratchDir dir;
  writeFile(dir / "pkg.toml", "[setup]\nprogram = \"absent.exe\"\n");
  const struct {
    std::string arguments;
    std::string mentions;
  } cases[] = {
      {"build " + (dir / "pkg.toml") + " -o " + (dir / "out.exe") + " --stub " + stubPath(StubKind::Pe32),
       "pkg.toml:1: [setup]: cannot read"},
      {"build " + (dir / "none.toml") + " -o " + (dir / "out.exe"), "none.toml"},
      {"inspect " + (dir / "pkg.toml"), "not a PE file"},
      {"build " + (dir / "pkg.toml"), "--output"},
      {"verify " + (dir / "out.exe") + " --public-key k.pem --signer-id SHORT", "16 characters"},
      {"pack", "unknown command 'pack'"},
  };
  // Each failure must exit non-zero and name its cause somewhere in the captured output.
  for (const auto& c : cases) {
    CliRun r = run(c.arguments);
    EXPECT_NE(r.status, 0) << c.arguments;
    EXPECT_NE(r.output.find(c.mentions), std::string::npos) << c.arguments << "\n" << r.output;
  }
  // Several cases target out.exe, and none of them may leave it behind.
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

TEST(PackerCli, ConventionsOfACommandLineTool) {
  ScratchDir dir;
  writeFile(dir / "setup.exe", "setup");
  writeFile(dir / "pkg.toml", "[setup]\nprogram = \"setup.exe\"\n[state]\ntitle = \"Setup\"\n");
  writeFile(dir / "good.toml", "[setup]\nprogram = \"setup.exe\"\n");
  writeFile(dir / "fixture.toml", "[[record]]\nkey = \"tOne\"\nint = 1\n");
  const std::string stub = " --stub " + stubPath(StubKind::Pe32);
  const std::string out = dir / "out.exe";
  // Status 2 marks usage errors: unknown commands or options, missing arguments, and inputs verify
  // cannot use. Status 1 marks failures of the work itself, such as a refused build or a missing
  // file for inspect.
  const struct {
    std::string arguments;
    int status;
    std::vector<std::string> mentions;
    std::vector<std::string> absent;
  } cases[] = {
      {"--version", 0, {"qelpack " QELPACK_VERSION_TEXT}, {}},
      {"--help", 0, {"build", "inspect", "extract", "verify", "Exit codes"}, {}},
      {"", 2, {"subcommand"}, {}},
      {"pack x", 2, {"unknown command 'pack'"}, {}},
      {"buld x", 2, {"did you mean 'build'?"}, {}},
      {"build", 2, {"manifest"}, {}},
      {"build --colour " + (dir / "good.toml") + " -o " + out, 2, {"--colour"}, {}},
      {"inspect " + (dir / "none.exe"), 1, {"none.exe"}, {}},
      {"verify " + (dir / "none.exe"), 2, {"none.exe"}, {}},
      {"verify " + (dir / "pkg.toml"), 2, {"not a PE file"}, {}},
      // A warning is printed and the package written; -q drops the warning;
      // --werror turns it into an error that writes nothing.
      {"build " + (dir / "pkg.toml") + " -o " + out + stub, 0, {"warning: ", "no text for message", "wrote"}, {}},
      {"-q build " + (dir / "pkg.toml") + " -o " + out + stub, 0, {}, {"warning", "wrote"}},
      {"build --werror " + (dir / "pkg.toml") + " -o " + (dir / "strict.exe") + stub,
       1,
       {"warning: ", "treated as errors"},
       {"wrote"}},
      {"build --werror " + (dir / "good.toml") + " -o " + (dir / "strict.exe") + stub, 0, {"wrote"}, {"warning"}},
      {"build " + (dir / "good.toml") + " -o " + (dir / "good.toml") + stub, 1, {"is an input"}, {}},
      // A test program that carries records is no package: it may lack [setup].
      {"build " + (dir / "fixture.toml") + " -o " + out + stub, 1, {"no [setup]"}, {}},
      {"build --test-fixture " + (dir / "fixture.toml") + " -o " + out + stub, 0, {"wrote"}, {}},
      {"-v build " + (dir / "good.toml") + " -o " + out + stub, 0, {"wrote", "\n  QELEXECUTABLE 23 0\n"}, {}},
      // Nothing to verify is said as such, not as a missing client's key.
      {"verify " + out, 1, {"is not signed", "[trust]"}, {"installed client"}},
  };
  // The cases run in order and share out.exe. The last verify checks the package built from
  // good.toml just before it, which has no [trust], so nothing in it is signed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // strict.exe is removed before each case, so the check below sees only what this case wrote.
    fs::remove(dir / "strict.exe");
    const CliRun r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.output;
    for (const std::string& m : c.mentions) EXPECT_NE(r.output.find(m), std::string::npos) << r.output;
    for (const std::string& m : c.absent) EXPECT_EQ(r.output.find(m), std::string::npos) << r.output;
    // Only the --werror build of pkg.toml, which fails on its warning, must leave no strict.exe.
    // The --werror build of good.toml is expected to write it.
    if (c.arguments.find("--werror " + (dir / "pkg.toml")) != std::string::npos) {
      EXPECT_FALSE(fs::exists(dir / "strict.exe"));
    }
  }
}

// A tree with nested folders, non-ASCII names in code page 1252, texts, a
// splash and a signature: inspect shows it as a person reads it, extract
// gives the same bytes back, and packing the extracted inputs gives the
// same package.
TEST(PackerCli, InspectAndExtractGiveThePackageBack) {
  ScratchDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  writeFile(dir / "setup.exe", "MZ setup");
  writeFile(dir / "cmo.dll", "MZ module");
  writeBytes(dir / "splash.jpg", makeJpeg(12, 6));
  fs::create_directories(dir.path() / "app" / "bin" / "plugins");
  fs::create_directories(dir.path() / "app" / "docs");
  // The 70000 repeated bytes make one large entry among one-line files. skip.pdb is excluded by
  // the tree, and the accented name is UTF-8 on disk but must be stored in code page 1252.
  writeFile(dir / "app/bin/app.dll", std::string(70000, 'a'));
  writeFile(dir / "app/bin/plugins/one.dll", "one");
  writeFile(dir /
                "app/docs/donn\xc3\xa9"
                "es.txt",
            "des donn\xc3\xa9"
            "es");
  writeFile(dir / "app/docs/skip.pdb", "symbols");
  writeFile(dir / "app/top.ini", "[x]");
  writeFile(dir / "pkg.toml", R"(codepage = 1252
[setup]
program = "setup.exe"
arguments = "/lang:fr"
pass_exit_code = true
[setup.exit_codes]
1641 = 3010
-2147024891 = 1
2 = 0
[[directory]]
path = "prog"
[[tree]]
source = "app"
target = "prog"
exclude = ["*.pdb"]
[splash]
image = "splash.jpg"
save_as = "splash.bmp"
[state]
title = "Installation des donn\u00e9es"
[errmsg]
general = "\u00c9chec"
[trust]
module = "cmo.dll"
public_key = "k.pub.pem"
signing_key = "k.pem"
)");
  const std::string stub = stubPath(StubKind::Pe32);
  const std::string out = dir / "out.exe";
  ASSERT_EQ(run("-q build " + (dir / "pkg.toml") + " -o " + out + " --stub " + stub).status, 0);

  // --codepage 1252 lets inspect turn the stored bytes back into UTF-8. The exit code -2147024891
  // shows as 0x80070005, and the map is listed sorted by the setup program's code.
  const CliRun inspect = run("inspect --codepage 1252 " + out);
  EXPECT_EQ(inspect.status, 0);
  for (const char* line :
       {"setup program:\n  setup.exe  8 bytes, signed\n", "arguments: \"/lang:fr\"\n",
        "exit code: the setup program's own\nexit code map:\n  2 -> 0\n  1641 -> 3010\n  0x80070005 -> 1\n",
        "folders: 4\n  0: prog\n  1: prog\\bin\n  2: prog\\bin\\plugins\n  3: prog\\docs\n",
        // A folder's files come before its subfolders.
        "data files: 4\n  prog\\top.ini  3 bytes, signed\n  prog\\bin\\app.dll  70000 bytes, signed\n"
        "  prog\\bin\\plugins\\one.dll  3 bytes, signed\n"
        "  prog\\docs\\donn\xc3\xa9"
        "es.txt  12 bytes, signed\n",
        "splash: ", "saved as splash.bmp\n",
        "  title = Installation des donn\xc3\xa9"
        "es\n",
        "  errmsg_general = \xc3\x89"
        "chec\n",
        "Authenticode check: no\n", "verification key: in the package (publicKey)\n"})
    EXPECT_NE(inspect.output.find(line), std::string::npos) << line << "\n" << inspect.output;
  // Without the code page the bytes show as they are stored.
  EXPECT_NE(run("inspect " + out)
                .output.find("donn\\xE9"
                             "es.txt"),
            std::string::npos);
  // The JSON form gives the same code as the unsigned decimal 2147942405 and doubles every
  // backslash in paths.
  const CliRun json = run("inspect --json --codepage 1252 " + out);
  EXPECT_EQ(json.status, 0);
  for (const char* part : {"\"pass_exit_code\": true",
                           "\"exit_codes\": [{\"from\": 2, \"to\": 0}, {\"from\": 1641, \"to\": 3010}, {\"from\": "
                           "2147942405, \"to\": 1}]",
                           "\"directories\": [\"prog\", \"prog\\\\bin\", \"prog\\\\bin\\\\plugins\", \"prog\\\\docs\"]",
                           "{\"key\": \"QELDATA00003\", \"path\": \"prog\\\\docs\\\\donn\xc3\xa9"
                           "es.txt\", \"size\": 12, \"signed\": true}",
                           "\"save_as\": \"splash.bmp\"", "\"check_authenticode\": false"})
    EXPECT_NE(json.output.find(part), std::string::npos) << part << "\n" << json.output;

  // Extract: without the code page the accented name is refused.
  EXPECT_EQ(run("extract " + out + " -o " + (dir / "x")).status, 1);
  // Extraction puts the data files under workspace/ by their folder path, with the setup program
  // and module beside them and the splash image at the extraction root.
  const std::string x = dir / "x2";
  const CliRun extract = run("extract --codepage 1252 " + out + " -o " + x);
  ASSERT_EQ(extract.status, 0) << extract.output;
  for (const char* file : {"bin/app.dll", "bin/plugins/one.dll",
                           "docs/donn\xc3\xa9"
                           "es.txt",
                           "top.ini"})
    EXPECT_EQ(readFileBytes(x + "/workspace/prog/" + file), readFileBytes(dir / (std::string("app/") + file))) << file;
  EXPECT_EQ(readFileBytes(x + "/workspace/setup.exe"), readFileBytes(dir / "setup.exe"));
  EXPECT_EQ(readFileBytes(x + "/workspace/cmo.dll"), readFileBytes(dir / "cmo.dll"));
  EXPECT_EQ(readFileBytes(x + "/splash.jpg"), readFileBytes(dir / "splash.jpg"));
  EXPECT_FALSE(fs::exists(x + "/workspace/prog/docs/skip.pdb"));
  // The written manifest keeps the map sorted and spells the code with the high bit set in hex, so
  // reading it back gives the same 32 bits.
  const Bytes written = readFileBytes(x + "/package.toml");
  EXPECT_NE(std::string(written.begin(), written.end())
                .find("pass_exit_code = true\n\n[setup.exit_codes]\n2 = 0\n1641 = 3010\n0x80070005 = 1\n"),
            std::string::npos);
  EXPECT_EQ(run("extract --codepage 1252 " + out + " -o " + x).status, 1) << "the folder is not empty";

  // Packing what came out gives the same records; only the signatures and
  // the key are missing, since the private key never was in the package.
  const std::string again = dir / "again.exe";
  // Repacks from the extracted manifest with the same stub, so any record-level difference comes
  // from what extract wrote.
  const CliRun repack = run("-q build " + x + "/package.toml -o " + again + " --stub " + stub);
  ASSERT_EQ(repack.status, 0) << repack.output << readFileBytes(x + "/package.toml").size();
  std::map<std::string, Bytes> first, second;
  for (StoredRecord& r : readPackageRecords(readFileBytes(out), out)) first[r.key] = r.resource;
  for (StoredRecord& r : readPackageRecords(readFileBytes(again), again)) second[r.key] = r.resource;
  // Records tied to signing (signatures, PUBLICKEY and CMOBASE) are dropped from the original
  // before comparing, since the repacked package has none of them. Every other record, including
  // the exit code map, must match byte for byte, header included.
  for (auto it = first.begin(); it != first.end();) {
    const bool trust =
        it->first.find("SIGNATURE") != std::string::npos || it->first == "PUBLICKEY" || it->first == "CMOBASE";
    it = trust ? first.erase(it) : std::next(it);
  }
  EXPECT_TRUE(first.count("QELEXITCODEMAP"));
  EXPECT_EQ(first, second);
}

// A map the launcher would not use: damaged ones are problems that stop
// extract; a sound one without the flag is shown as ignored and extracted as
// a comment, since qelpack refuses such a manifest.
TEST(PackerCli, DamagedOrIgnoredExitCodeMaps) {
  ScratchDir dir;
  writeFile(dir / "setup.exe", "MZ");
  // The single line inspect prints for every damaged map, however the damage arises.
  const char* damaged = "problem: QELEXITCODEMAP: damaged (the launcher maps no exit code)\n";
  // Each damaged payload breaks one rule its label names: pairs sorted by code, each code once,
  // whole 8-byte pairs, at least one pair. The sound map only lacks the pass_exit_code flag.
  const struct {
    const char* label;
    const char* pass;  // in [setup]
    const char* hex;   // the record's payload
    std::vector<std::string> inspect, json;
    int extractStatus;
    const char* extracted;  // in package.toml when extracted
  } cases[] = {
      {"out of order",
       "pass_exit_code = true\n",
       "02000000 00000000 01000000 00000000",
       {damaged},
       {"\"exit_codes\": null", "QELEXITCODEMAP: damaged"},
       1,
       nullptr},
      {"a code twice",
       "pass_exit_code = true\n",
       "01000000 00000000 01000000 05000000",
       {damaged},
       {"\"exit_codes\": null"},
       1,
       nullptr},
      {"half a pair", "pass_exit_code = true\n", "01000000", {damaged}, {"\"exit_codes\": null"}, 1, nullptr},
      {"empty", "pass_exit_code = true\n", "", {damaged}, {"\"exit_codes\": null"}, 1, nullptr},
      {"sound, without pass_exit_code",
       "",
       "02000000 00000000 FFFFFFFF 01000000",
       {"exit code: the launcher's (0 after a normal run)\nexit code map (ignored without pass_exit_code):\n  2 -> 0\n"
        "  0xFFFFFFFF -> 1\n"},
       {"\"pass_exit_code\": false", "\"exit_codes\": [{\"from\": 2, \"to\": 0}, {\"from\": 4294967295, \"to\": 1}]",
        "\"problems\": []"},
       0,
       "\n# [setup.exit_codes]\n# 2 = 0\n# 0xFFFFFFFF = 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A [[record]] hex writes the map directly instead of through [setup.exit_codes], so the build
    // accepts maps that inspect and extract must then judge.
    writeFile(dir / "pkg.toml", std::string("[setup]\nprogram = \"setup.exe\"\n") + c.pass +
                                    "[[record]]\nkey = \"qelExitCodeMap\"\nhex = \"" + c.hex + "\"\n");
    fs::remove(dir / "out.exe");
    ASSERT_EQ(run("-q build " + (dir / "pkg.toml") + " -o " + (dir / "out.exe") + " --stub " + stubPath(StubKind::Pe32))
                  .status,
              0);
    const CliRun inspect = run("inspect " + (dir / "out.exe"));
    EXPECT_EQ(inspect.status, 0);
    for (const std::string& m : c.inspect) EXPECT_NE(inspect.output.find(m), std::string::npos) << inspect.output;
    const CliRun json = run("inspect --json " + (dir / "out.exe"));
    for (const std::string& m : c.json) EXPECT_NE(json.output.find(m), std::string::npos) << json.output;
    // x is cleared before each extraction because extract refuses a folder that is not empty.
    fs::remove_all(dir / "x");
    const CliRun extract = run("extract " + (dir / "out.exe") + " -o " + (dir / "x"));
    EXPECT_EQ(extract.status, c.extractStatus) << extract.output;
    if (!c.extracted) {
      EXPECT_NE(extract.output.find("the package is damaged: QELEXITCODEMAP"), std::string::npos) << extract.output;
      continue;
    }
    const Bytes manifest = readFileBytes(dir / "x/package.toml");
    EXPECT_NE(std::string(manifest.begin(), manifest.end()).find(c.extracted), std::string::npos);
    // The comment packs: the same package but for the map the launcher ignored.
    const CliRun repack = run("-q build " + (dir / "x/package.toml") + " -o " + (dir / "again.exe") + " --stub " +
                              stubPath(StubKind::Pe32));
    ASSERT_EQ(repack.status, 0) << repack.output;
    // The commented-out table packs as no map at all, so the repacked package simply lacks the
    // record the launcher ignored.
    EXPECT_FALSE(Package(dir / "again.exe").has("QELEXITCODEMAP"));
  }
}

// A package whose names or folders the launcher would refuse is not written
// out either.
TEST(PackerCli, ExtractRefusesUnsafeNames) {
  ScratchDir dir;
  writeFile(dir / "setup.exe", "MZ");
  const struct {
    const char* label;
    const char* records;
    const char* reason;
  } cases[] = {
      {"a name that climbs out",
       "[[record]]\nkey = \"qelData00000\"\nhex = \"0c000000 01000000 2e2e5c2e2e5c652e74787400 41\"\n",
       "leaves the workspace"},
      {"a folder that climbs out",
       "[[record]]\nkey = \"qelDirCount\"\nint = 1\n[[record]]\nkey = \"qelDir00000\"\ntext = \"..\\\\up\\u0000\"\n",
       "not a relative path inside"},
      {"an absolute name", "[[record]]\nkey = \"qelData00000\"\nhex = \"06000000 01000000 2f652e747800 41\"\n",
       "leaves the workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The manifest's own file list gives a data count of 0, so qelDataCount is overridden to 1 to
    // make the crafted QELDATA00000 count as an entry.
    writeFile(dir / "pkg.toml", std::string("[setup]\nprogram = \"setup.exe\"\n") + c.records +
                                    "[[record]]\nkey = \"qelDataCount\"\nint = 1\noverride = true\n");
    fs::remove(dir / "out.exe");
    ASSERT_EQ(run("-q build " + (dir / "pkg.toml") + " -o " + (dir / "out.exe") + " --stub " + stubPath(StubKind::Pe32))
                  .status,
              0);
    fs::remove_all(dir / "x");
    const CliRun r = run("extract " + (dir / "out.exe") + " -o " + (dir / "x"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    // These checks look where an escaping name could land: beside the scratch folder, inside it
    // but outside x, and at the filesystem root.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "e.txt"));
    EXPECT_FALSE(fs::exists(dir / "up"));
    EXPECT_FALSE(fs::exists("/e.txt"));
  }
}

}  // namespace
