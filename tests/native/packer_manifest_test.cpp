// Bad manifests and bad inputs: each ends in a PackError that names the
// manifest (or input) file and the entry at fault, and leaves no output.
#include <gtest/gtest.h>

#include "package/exit_code_map.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/pe_resources.h"
#include "packer_fixtures.h"

using namespace packer_fixtures;

namespace {

struct BadCase {
  const char* label;
  std::string manifest;  // after `stub = "stub.exe"` unless it sets its own
  // Substrings the PackError message must contain. Each is checked with its own find, so their
  // order within the message is not checked.
  std::vector<std::string> mentions;
};

// Lines 2 to 4; [setup.exit_codes] follows on line 5, its first key on 6.
constexpr const char* kPassing = "[setup]\nprogram = \"setup.exe\"\npass_exit_code = true\n";

std::string exitCodes(const std::string& keys) { return kPassing + std::string("[setup.exit_codes]\n") + keys; }

// One code more than the launcher reads: 0 to 1024, the last on line 1030.
std::string tooManyExitCodes() {
  std::string keys;
  for (uint32_t code = 0; code <= kMaxExitCodeMapPairs; ++code) keys += std::to_string(code) + " = 0\n";
  return exitCodes(keys);
}

// Built afresh on each call. Because "[setup" counts as mentioning setup, the syntax error case
// gets no appended table either, and its only expected mention is the file name followed by a
// colon, since the parser's line is not fixed here.
std::vector<BadCase> badCases() {
  return {
      {"syntax error", "[setup\nprogram = 1", {"pkg.toml:"}},
      {"missing program file", "[setup]\nprogram = \"nowhere.exe\"", {"pkg.toml:2: [setup]", "nowhere.exe"}},
      {"missing data file",
       "[[file]]\nsource = \"data.bin\"\n[[file]]\nsource = \"gone.bin\"",
       {"pkg.toml:4: [[file]] 1", "gone.bin"}},
      {"missing splash", "[splash]\nimage = \"s.jpg\"", {"[splash]", "s.jpg"}},
      {"missing record file", "[[record]]\nkey = \"x\"\nfile = \"none.bin\"", {"[[record]] 0", "none.bin"}},
      {"missing public key",
       "[trust]\nmodule = \"data.bin\"\npublic_key = \"none.pem\"\nsigning_key = \"k.pem\"",
       {"[trust]", "none.pem"}},
      {"missing signing key",
       "[setup]\nprogram = \"setup.exe\"\n[trust]\nmodule = \"data.bin\"\npublic_key = \"k.pub.pem\"\nsigning_key = "
       "\"none.pem\"",
       {"[trust]", "none.pem"}},
      {"not a key",
       "[trust]\nmodule = \"data.bin\"\npublic_key = \"data.bin\"\nsigning_key = \"k.pem\"",
       {"[trust]", "data.bin", "no RSA public key"}},
      {"unknown top-level key", "colour = \"red\"", {"pkg.toml:2: top level", "unknown key 'colour'"}},
      {"unknown key in [setup]",
       "[setup]\nprogram = \"data.bin\"\nargs = \"/q\"",
       {"pkg.toml:4: [setup]", "unknown key 'args'"}},
      {"unknown key in [[file]]", "[[file]]\nsource = \"data.bin\"\ndir = 0", {"[[file]] 0", "unknown key 'dir'"}},
      {"unknown state key", "[state]\nheadline = \"x\"", {"[state]", "unknown key 'headline'"}},
      {"unknown errmsg key", "[errmsg]\nfatal = \"x\"", {"[errmsg]", "unknown key 'fatal'"}},
      {"errmsg code 0", "[errmsg]\nerrmsg_0000000 = \"x\"", {"[errmsg]", "errmsg_0000000"}},
      {"errmsg code twice", "[errmsg]\n14 = \"a\"\nerrmsg_0000014 = \"b\"", {"[errmsg]", "given twice"}},
      {"wrong type: program", "[setup]\nprogram = 5", {"[setup]", "program: expected a string"}},
      {"wrong type: directory index",
       "[[directory]]\npath = \"d\"\n[[file]]\nsource = \"data.bin\"\ndirectory = 1.5",
       {"[[file]] 0", "directory: expected an integer"}},
      {"wrong type: check_authenticode",
       "check_authenticode = \"yes\"",
       {"check_authenticode", "expected true, false or an integer"}},
      {"wrong type: [setup] not a table", "setup = \"x\"", {"[setup]", "expected a table"}},
      {"wrong type: [[file]] not an array of tables", "file = \"x\"", {"file", "expected [[file]]"}},
      {"int out of range", "[[record]]\nkey = \"x\"\nint = 4294967296", {"[[record]] 0", "does not fit"}},
      {"bad compression",
       "[[record]]\nkey = \"x\"\ntext = \"t\"\ncompression = \"zip\"",
       {"[[record]] 0", "compression"}},
      {"compression on raw",
       "[[record]]\nkey = \"x\"\ntext = \"t\"\nraw = true\ncompression = \"stored\"",
       {"[[record]] 0", "raw"}},
      {"two payload sources", "[[record]]\nkey = \"x\"\ntext = \"t\"\nint = 1", {"[[record]] 0", "exactly one"}},
      {"bad hex", "[[record]]\nkey = \"x\"\nhex = \"0g\"", {"[[record]] 0", "hexadecimal"}},
      {"odd hex", "[[record]]\nkey = \"x\"\nhex = \"abc\"", {"[[record]] 0", "odd"}},
      {"numeric-looking key", "[[record]]\nkey = \"#12\"\nint = 1", {"[[record]] 0", "#12"}},
      {"duplicate of a generated key",
       "[[record]]\nkey = \"QELDATACOUNT\"\nint = 3",
       {"pkg.toml:2: [[record]] 0", "QELDATACOUNT", "override"}},
      {"duplicate [[record]] keys",
       "[[record]]\nkey = \"x\"\nint = 1\n[[record]]\nkey = \"X\"\nint = 2",
       {"[[record]] 1", "already given by [[record]] 0"}},
      {"override of nothing",
       "[[record]]\nkey = \"qelStartup\"\ntext = \"x\"\noverride = true",
       {"[[record]] 0", "generates no record"}},
      {"directory index without directories",
       "[[file]]\nsource = \"data.bin\"\ndirectory = 0",
       {"pkg.toml:4: [[file]] 0", "index 0 names no [[directory]] (there are 0)"}},
      {"directory index past the end",
       "[[directory]]\npath = \"d\"\n[[file]]\nsource = \"data.bin\"\ndirectory = 1",
       {"[[file]] 0", "index 1"}},
      {"negative directory index",
       "[[directory]]\npath = \"d\"\n[[file]]\nsource = \"data.bin\"\ndirectory = -1",
       {"[[file]] 0", "index -1"}},
      {"directory escapes the workspace",
       "[[directory]]\npath = \"..\\\\up\"",
       {"[[directory]] 0", "not a relative path"}},
      {"absolute entry name",
       "[[file]]\nsource = \"data.bin\"\nname = \"C:\\\\x.bin\"",
       {"[[file]] 0", "not a relative path"}},
      {"device name as entry name",
       "[[file]]\nsource = \"data.bin\"\nname = \"nul.txt\"",
       {"[[file]] 0", "reserved device name NUL"}},
      {"device name as directory",
       "[[directory]]\npath = \"data\\\\COM1\"",
       {"[[directory]] 0", "reserved device name COM1"}},
      {"overlong client field",
       "[client]\nidentity = \"i\"\nkey_id = \"0123456789ABCDEF\"\ndirectory = \"d\"\nfile_code = \"ABCD\"",
       {"[client]", "file_code", "at most 3"}},
      {"client key id not hex",
       "[client]\nidentity = \"i\"\nkey_id = \"0123456789ABCDEG\"\ndirectory = \"d\"\nfile_code = \"A\"",
       {"[client]", "key_id"}},
      {"signer id of 15 characters", "[trust]\nsigner_id = \"ABCDEFGHIJKLMNO\"", {"[trust]", "signer_id"}},
      {"exit codes without pass_exit_code",
       "[setup]\nprogram = \"setup.exe\"\n[setup.exit_codes]\n1641 = 3010",
       {"pkg.toml:4: [setup.exit_codes]: exit codes are mapped only with pass_exit_code = true in [setup]"}},
      {"exit codes with pass_exit_code = false",
       "[setup]\nprogram = \"setup.exe\"\npass_exit_code = false\nexit_codes = { 2 = 0 }",
       {"pkg.toml:5: [setup.exit_codes]: exit codes are mapped only with pass_exit_code = true"}},
      {"exit code key not a number",
       exitCodes("1641 = 3010\nrestart = 3010"),
       {"pkg.toml:7: [setup.exit_codes]: 'restart' is not an exit code; write it in decimal, as a negative decimal or "
        "in 0x hexadecimal"}},
      {"exit code key with a fraction",
       exitCodes("1.5 = 0"),
       {"pkg.toml:6: [setup.exit_codes]: '1.5' is not an exit code"}},
      {"exit code key with a bad hex digit", exitCodes("0x1G = 0"), {"pkg.toml:6: [setup.exit_codes]: '0x1G' is not"}},
      {"exit code key negative hex", exitCodes("-0x5 = 0"), {"pkg.toml:6: [setup.exit_codes]: '-0x5' is not"}},
      {"exit code key above 32 bits",
       exitCodes("4294967296 = 0"),
       {"pkg.toml:6: [setup.exit_codes]: 4294967296: outside the 32-bit exit codes (-2147483648 to 4294967295, or 0x0 "
        "to 0xFFFFFFFF)"}},
      {"exit code key below 32 bits", exitCodes("-2147483649 = 0"), {"pkg.toml:6", "-2147483649: outside"}},
      {"exit code key of nine hex digits", exitCodes("0x100000000 = 0"), {"pkg.toml:6", "0x100000000: outside"}},
      {"exit code key of 25 digits", exitCodes("9999999999999999999999999 = 0"), {"pkg.toml:6", "outside"}},
      {"exit code target a string",
       exitCodes("1641 = \"3010\""),
       {"pkg.toml:6: [setup.exit_codes]: 1641: expected an integer 0 to 4294967295 to exit with"}},
      {"exit code target negative",
       exitCodes("2 = 0\n1641 = -1"),
       {"pkg.toml:7: [setup.exit_codes]: 1641: -1 is outside 0 to 4294967295"}},
      {"exit code target above 32 bits", exitCodes("1641 = 4294967296"), {"pkg.toml:6", "4294967296 is outside"}},
      // Reported where the author wrote it second, not where TOML sorts it.
      {"exit code given twice",
       exitCodes("2 = 0\n0x2 = 1"),
       {"pkg.toml:7: [setup.exit_codes]: 0x2: code 2 is given twice (also as '2' on line 6)"}},
      {"exit code given twice, once negative",
       exitCodes("0xFFFFFFFF = 0\n4 = 4\n-1 = 1"),
       {"pkg.toml:8: [setup.exit_codes]: -1: code 4294967295 is given twice (also as '0xFFFFFFFF' on line 6)"}},
      {"more exit codes than the launcher reads",
       tooManyExitCodes(),
       {"pkg.toml:1030: [setup.exit_codes]: 1024: more than 1024 codes; the launcher reads at most 1024"}},
      {"no stub", "# no stub here", {"pkg.toml", "no stub"}},
  };
}

// gtest builds a new fixture for each test, so each test starts in its own ScratchDir. It holds a
// PE32 stub.exe, a three-byte data.bin and a setup.exe of just "MZ", the inputs the manifests
// name.
class PackerManifestErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(stubPath(StubKind::Pe32), dir / "stub.exe");
    writeFile(dir / "data.bin", "abc");
    writeFile(dir / "setup.exe", "MZ");
  }
  // The message of the PackError that building throws, or "" if it builds.
  std::string buildError(const std::string& manifest) {
    // Each call overwrites pkg.toml and always builds to out.exe, so a test that inspects out.exe
    // afterwards sees only the latest call. Only PackError is caught: any other exception escapes
    // and fails the test as an error rather than counting as a refusal.
    writeFile(dir / "pkg.toml", manifest);
    try {
      buildPackageFile(dir / "pkg.toml", dir / "out.exe");
    } catch (const PackError& e) {
      return e.what();
    }
    return "";
  }
  ScratchDir dir;
};

TEST_F(PackerManifestErrors, EachBadInputNamesTheFileAndTheEntryAndWritesNothing) {
  // Creates k.pem and k.pub.pem. Because the "missing signing key" case names k.pub.pem and "not a
  // key" names k.pem, each of those cases can fail only on the file it is about.
  makeRsaKey(dir, "k");
  for (const BadCase& c : badCases()) {
    SCOPED_TRACE(c.label);
    // rfind from position 0 can match only at the start, so this is a starts-with test: only the
    // "no stub" case opts out of the stub line.
    const bool ownStub = c.manifest.rfind("# no stub", 0) == 0;
    // Every case has a setup program unless it is about [setup] itself.
    const bool ownSetup = c.manifest.find("setup") != std::string::npos;
    // The "\n" after the case ends its last line, which has no newline of its own, so the appended
    // [setup] starts on a fresh line instead of running into the case's final value.
    const std::string message = buildError((ownStub ? "" : "stub = \"stub.exe\"\n") + c.manifest + "\n" +
                                           (ownSetup ? "" : "[setup]\nprogram = \"setup.exe\"\n"));
    // ASSERT returns from the test, so a case that builds stops the loop and skips every case
    // after it; SCOPED_TRACE names that case in the failure.
    ASSERT_FALSE(message.empty()) << "built without complaint";
    for (const std::string& mention : c.mentions) EXPECT_NE(message.find(mention), std::string::npos) << message;
    // Neither out.exe nor a leftover temporary or spill file may exist beside it. No case here
    // builds, so out.exe never exists between iterations and each check reflects only the current
    // case.
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
    EXPECT_FALSE(fs::exists(dir / "out.exe.qelpack-tmp"));
    EXPECT_FALSE(fs::exists(dir / "out.exe.qelpack-spill"));
  }
}

TEST_F(PackerManifestErrors, BadStubsAreRefusedByName) {
  // A copy of the good stub, altered below so that it claims a signature.
  Bytes signedStub = readFileBytes(dir / "stub.exe");
  const PeLayout layout = parsePeLayout(signedStub, "stub");
  // Each data directory entry is 8 bytes (address, size), and the security directory is entry 4,
  // so its size field is 4 * 8 + 4 = 36 bytes in. In the PE format a nonzero size there points at
  // an Authenticode signature.
  writeLe32(&signedStub[layout.dataDirectoryOffset + 36], 0x200);  // security directory size
  writeBytes(dir / "signed.exe", signedStub);
  // 200 bytes of text with no MZ header, hence the expected "not a PE file".
  writeFile(dir / "text.exe", std::string(200, 't'));
  // A directory with an executable's name, so reading it as a stub fails with "is a directory".
  fs::create_directory(dir / "folder.exe");
  // A package is not a stub: its records would mix with the new ones.
  writeFile(dir / "p.toml", "stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n");
  // Built from p.toml into package.exe, so the later buildError calls, which overwrite pkg.toml
  // and write out.exe, leave this package as made and keep the out.exe-absent checks meaningful.
  buildPackageFile(dir / "p.toml", dir / "package.exe");

  const struct {
    const char* stub;
    const char* reason;
  } cases[] = {
      {"missing.exe", "cannot read"},
      {"folder.exe", "is a directory"},
      {"text.exe", "not a PE file"},
      {"signed.exe", "Authenticode signature"},
      {"package.exe", "already carries package records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stub);
    // Here the stub is the manifest's first line, so every refusal must point at pkg.toml:1 and
    // name the stub file that was given.
    const std::string message =
        buildError(std::string("stub = \"") + c.stub + "\"\n[setup]\nprogram = \"setup.exe\"\n");
    EXPECT_NE(message.find("pkg.toml:1: stub"), std::string::npos) << message;
    EXPECT_NE(message.find(c.stub), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
  }
}

// The failing build runs first, over a file of known content, so the content surviving shows that
// a refusal leaves an existing output as it was. The successful build afterwards shows that
// out.exe is really replaced when a build goes through.
TEST_F(PackerManifestErrors, AFailedBuildLeavesAnEarlierOutputAlone) {
  writeFile(dir / "out.exe", "previous package");
  EXPECT_FALSE(buildError("stub = \"stub.exe\"\n[setup]\nprogram = \"absent.exe\"\n").empty());
  EXPECT_EQ(readFileBytes(dir / "out.exe"), toBytes("previous package"));
  EXPECT_TRUE(buildError("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n").empty());
  EXPECT_NE(readFileBytes(dir / "out.exe"), toBytes("previous package"));
}

// Both spellings are accepted: a bare number and errmsg_ with seven digits, up to 9999999. The
// general text may sit beside numbered codes.
TEST_F(PackerManifestErrors, ErrorCodesInEitherSpellingAndTheGeneralText) {
  // Accepted spellings, checked here beside the refused ones above.
  EXPECT_EQ(buildError("stub = \"stub.exe\"\n[setup]\nprogram = \"setup.exe\"\n[errmsg]\ngeneral = \"g\"\n1 = "
                       "\"a\"\nerrmsg_0000002 = \"b\"\n9999999 = \"c\"\n"),
            "");
  EXPECT_NE(buildError("stub = \"stub.exe\"\n[errmsg]\n10000000 = \"too big\"\n"), "");
  EXPECT_NE(buildError("stub = \"stub.exe\"\n[errmsg]\ngeneral = \"g\"\nerrmsg_general = \"h\"\n"), "");
}

// Mistakes that pack without complaint elsewhere and only fail on the
// user's machine (or mangle what arrives there). Each must stop the build
// with the file, the line or entry, and the reason, and write nothing.
TEST_F(PackerManifestErrors, MistakesTheLauncherWouldPunishAreRefused) {
  // The returned pair supplies the public key text used elsewhere. other.pem is a valid key that
  // does not match k.pub.pem, for the mismatched signing key case.
  const KeyFiles key = makeRsaKey(dir, "k");
  makeRsaKey(dir, "other");
  writeFile(dir / "cmo.dll", "MZ module");
  writeFile(dir / "notjpeg.jpg", "this is a text file, not an image\n");
  // makeJpeg with its third argument set writes cmyk.jpg, whose case expects decoding to fail on
  // color conversion. splash.jpg, made without that argument, is the one the passing forms decode.
  writeBytes(dir / "cmyk.jpg", makeJpeg(16, 8, true));
  writeBytes(dir / "splash.jpg", makeJpeg(16, 8));
  // A non-ASCII UTF-8 file name, split into two literals because the hex escape would otherwise
  // swallow the following 'e', which is a valid hex digit.
  writeFile(dir /
                "donn\xc3\xa9"
                "es.txt",
            "accented");
  // A [trust] table with module and public_key but no signing_key. It is used alone for the
  // missing signing_key case and, with other.pem appended, for the mismatch case.
  const std::string trust = "[trust]\nmodule = \"cmo.dll\"\npublic_key = \"k.pub.pem\"\n";
  const struct {
    const char* label;
    std::string manifest;  // after the stub line; a [setup] follows unless it names setup
    std::vector<std::string> mentions;
    // Set only for the -o cases, which aim the output at an input file; otherwise the build writes
    // out.exe.
    const char* output = nullptr;  // -o, when not out.exe
  } cases[] = {
      {"two files with one name, letter case aside",
       "[[file]]\nsource = \"data.bin\"\nname = \"Readme.txt\"\n[[file]]\nsource = \"cmo.dll\"\nname = "
       "\"README.TXT\"",
       {"pkg.toml:5: [[file]] 1", "'README.TXT' is already taken by data file 0"}},
      {"a data file named like the setup program",
       "[[file]]\nsource = \"data.bin\"\nname = \"SETUP.exe\"",
       {"pkg.toml:2: [[file]] 0", "taken by the setup program"}},
      {"the same directory twice",
       "[[directory]]\npath = \"data\"\n[[directory]]\npath = \"Data\"",
       {"pkg.toml:4: [[directory]] 1", "already directory 0"}},
      {"a folder before its parent",
       "[[directory]]\npath = 'data\\sub'",
       {"pkg.toml:2: [[directory]] 0", "before its parent 'data'"}},
      {"a splash that is no JPEG, with save_as",
       "[splash]\nimage = \"notjpeg.jpg\"\nsave_as = \"s.bmp\"",
       {"pkg.toml:2: [splash]: image", "notjpeg.jpg", "cannot decode", "Not a JPEG file"}},
      {"a CMYK splash, with save_as",
       "[splash]\nimage = \"cmyk.jpg\"\nsave_as = \"s.bmp\"",
       {"pkg.toml:2: [splash]: image", "cmyk.jpg", "cannot decode", "color conversion"}},
      {"no setup program", "# no setup program", {"pkg.toml", "no [setup]"}},
      {"save_as outside the workspace",
       "[splash]\nimage = \"splash.jpg\"\nsave_as = '..\\x.bmp'",
       {"pkg.toml:4: [splash]: save_as", "not a relative path"}},
      {"save_as into a folder the package lacks",
       "[splash]\nimage = \"splash.jpg\"\nsave_as = 'art\\x.bmp'",
       {"pkg.toml:4: [splash]: save_as", "'art' is not created"}},
      {"a non-ASCII name without a code page",
       "[[file]]\nsource = \"donn\xc3\xa9"
       "es.txt\"",
       {"pkg.toml:2: [[file]] 0: name", "not ASCII", "codepage"}},
      {"a non-ASCII text without a code page",
       "[state]\ntitle = \"Gr\xc3\xb6\xc3\x9f\x65\"",
       {"pkg.toml:3: [state]: title", "not ASCII", "codepage"}},
      {"a character the code page cannot hold",
       "codepage = 1252\n[state]\nstate1 = \"\xd0\x9f\xd1\x80\xd0\xb8\"",
       {"pkg.toml:4: [state]: state1", "code page 1252 cannot hold"}},
      {"a code page qelpack does not know", "codepage = 65001", {"pkg.toml:2: codepage", "65001"}},
      {"a signing key that is not the public key's",
       trust + "signing_key = \"other.pem\"",
       {"pkg.toml:2: [trust]: signing_key", "does not belong to public_key"}},
      {"[trust] without signing_key", trust, {"pkg.toml:2: [trust]", "no signing_key"}},
      {"a module with no key to verify with",
       "[trust]\nmodule = \"cmo.dll\"\nsigning_key = \"k.pem\"",
       {"pkg.toml:2: [trust]", "without public_key or [client]", "error 9"}},
      {"signatures without the module",
       "[trust]\nsigning_key = \"k.pem\"",
       {"pkg.toml:2: [trust]", "signing_key without module"}},
      {"a reserved device name",
       "[[file]]\nsource = \"data.bin\"\nname = \"con.txt\"",
       {"pkg.toml:4: [[file]] 0: name", "reserved device name CON"}},
      {"a character Windows refuses",
       "[[file]]\nsource = \"data.bin\"\nname = \"a?.txt\"",
       {"[[file]] 0: name", "refuses"}},
      {"a file in a folder the package does not create",
       "[[file]]\nsource = \"data.bin\"\nname = 'sub\\x.bin'",
       {"pkg.toml:2: [[file]] 0: name", "'sub' is not created"}},
      {"a setup program inside a folder",
       "[setup]\nprogram = \"setup.exe\"\nname = 'bin\\setup.exe'",
       {"pkg.toml:2: [setup]: name", "plain file name"}},
      {"a line break in a text", "[errmsg]\n2 = \"two\\nlines\"", {"pkg.toml:3: [errmsg]: 2", "line break"}},
      {"a misspelt key",
       "[setup]\nprogram = \"setup.exe\"\nargumens = \"/q\"",
       {"pkg.toml:4: [setup]", "unknown key 'argumens' (did you mean 'arguments'?)"}},
      {"-o naming the manifest", "", {"-o", "pkg.toml", "is an input"}, "pkg.toml"},
      {"-o naming the stub", "", {"-o", "stub.exe", "is an input"}, "stub.exe"},
      {"-o naming a data file", "[[file]]\nsource = \"data.bin\"", {"-o", "data.bin", "is an input"}, "data.bin"},
  };
  // Snapshots of the inputs, compared after every case, so that even a refused build aimed at
  // stub.exe or data.bin is shown not to have written to it.
  const Bytes stub = readFileBytes(dir / "stub.exe");
  const Bytes data = readFileBytes(dir / "data.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // find is case sensitive, so the "SETUP.exe" case still gets the appended [setup] whose
    // setup.exe it must collide with. "no setup program" contains "setup" and so gets none, which
    // is exactly what it tests.
    const bool ownSetup = c.manifest.find("setup") != std::string::npos;
    const std::string manifest =
        "stub = \"stub.exe\"\n" + c.manifest + "\n" + (ownSetup ? "" : "[setup]\nprogram = \"setup.exe\"\n");
    writeFile(dir / "pkg.toml", manifest);
    // For the -o cases this is the path of pkg.toml, stub.exe or data.bin, and the temporary-file
    // check below follows it there.
    const std::string output = dir / (c.output ? c.output : "out.exe");
    std::string message;
    try {
      buildPackageFile(dir / "pkg.toml", output);
    } catch (const PackError& e) {
      message = e.what();
    }
    ASSERT_FALSE(message.empty()) << "built without complaint";
    for (const std::string& mention : c.mentions) EXPECT_NE(message.find(mention), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
    // The temporary file is looked for beside the chosen output, not beside out.exe.
    EXPECT_FALSE(fs::exists(output + ".qelpack-tmp"));
    // The manifest must be unchanged byte for byte, including in the case where -o names pkg.toml.
    EXPECT_EQ(readFileBytes(dir / "pkg.toml"), toBytes(manifest));
    EXPECT_EQ(readFileBytes(dir / "stub.exe"), stub);
    EXPECT_EQ(readFileBytes(dir / "data.bin"), data);
  }
}

// The same mistakes, made right: the build goes through.
TEST_F(PackerManifestErrors, TheirCorrectFormsBuild) {
  // Only k.pem and k.pub.pem are needed, since the one trust form here uses a matching pair.
  makeRsaKey(dir, "k");
  writeFile(dir / "cmo.dll", "MZ module");
  writeBytes(dir / "splash.jpg", makeJpeg(16, 8));
  writeFile(dir /
                "donn\xc3\xa9"
                "es.txt",
            "accented");
  // Each string is the repaired form of a refusal above. The two readme names no longer clash: the
  // second is given directory = "D" while the declared path is "d", and that must be accepted for
  // the build to pass. The parent folder now precedes data\sub, the splash is a decodable JPEG,
  // code page 1252 admits the non-ASCII name and title, and the signing key matches the public
  // key.
  const std::string cases[] = {
      "[[file]]\nsource = \"data.bin\"\nname = \"Readme.txt\"\n[[directory]]\npath = \"d\"\n[[file]]\nsource = "
      "\"cmo.dll\"\nname = \"README.TXT\"\ndirectory = \"D\"",
      "[[directory]]\npath = \"data\"\n[[directory]]\npath = 'data\\sub'",
      "[splash]\nimage = \"splash.jpg\"\nsave_as = \"s.bmp\"",
      "codepage = 1252\n[[file]]\nsource = \"donn\xc3\xa9"
      "es.txt\"\n[state]\ntitle = \"Gr\xc3\xb6\xc3\x9f\x65\"",
      "[trust]\nmodule = \"cmo.dll\"\npublic_key = \"k.pub.pem\"\nsigning_key = \"k.pem\"",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    // None of these strings contains "setup", so the [setup] is appended unconditionally, and an
    // empty message means the build succeeded.
    EXPECT_EQ(buildError("stub = \"stub.exe\"\n" + c + "\n[setup]\nprogram = \"setup.exe\"\n"), "");
  }
}

}  // namespace
