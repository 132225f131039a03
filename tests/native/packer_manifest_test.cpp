// Bad manifests and bad inputs: each ends in a PackError that names the
// manifest (or input) file and the entry at fault, and leaves no output.
#include <gtest/gtest.h>

#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/pe_resources.h"
#include "packer_fixtures.h"

using namespace packer_fixtures;

namespace {

struct BadCase {
  const char* label;
  std::string manifest;  // after `stub = "stub.exe"` unless it sets its own
  std::vector<std::string> mentions;
};

std::vector<BadCase> badCases() {
  return {
      {"syntax error", "[setup\nprogram = 1", {"pkg.toml:"}},
      {"missing program file", "[setup]\nprogram = \"nowhere.exe\"", {"pkg.toml:2: [setup]", "nowhere.exe"}},
      {"missing data file",
       "[[file]]\nsource = \"data.bin\"\n[[file]]\nsource = \"gone.bin\"",
       {"pkg.toml:4: [[file]] 1", "gone.bin"}},
      {"missing splash", "[splash]\nimage = \"s.jpg\"", {"[splash]", "s.jpg"}},
      {"missing record file", "[[record]]\nkey = \"x\"\nfile = \"none.bin\"", {"[[record]] 0", "none.bin"}},
      {"missing public key", "[trust]\npublic_key = \"none.pem\"", {"[trust]", "none.pem"}},
      {"missing signing key",
       "[setup]\nprogram = \"data.bin\"\n[trust]\nsigning_key = \"none.pem\"",
       {"[trust]", "none.pem"}},
      {"not a key", "[trust]\npublic_key = \"data.bin\"", {"[trust]", "data.bin", "no RSA public key"}},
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
       "[[directory]]\npath = \"d\"\n[[file]]\nsource = \"data.bin\"\ndirectory = \"d\"",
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
       {"[[file]] 0", "not a relative path"}},
      {"device name as directory",
       "[[directory]]\npath = \"data\\\\COM1\"",
       {"[[directory]] 0", "not a relative path"}},
      {"overlong client field",
       "[client]\nidentity = \"i\"\nkey_id = \"0123456789ABCDEF\"\ndirectory = \"d\"\nfile_code = \"ABCD\"",
       {"[client]", "file_code", "at most 3"}},
      {"client key id not hex",
       "[client]\nidentity = \"i\"\nkey_id = \"0123456789ABCDEG\"\ndirectory = \"d\"\nfile_code = \"A\"",
       {"[client]", "key_id"}},
      {"signer id of 15 characters", "[trust]\nsigner_id = \"ABCDEFGHIJKLMNO\"", {"[trust]", "signer_id"}},
      {"no stub", "# no stub here", {"pkg.toml", "no stub"}},
  };
}

class PackerManifestErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(stubPath(StubKind::Pe32), dir / "stub.exe");
    writeFile(dir / "data.bin", "abc");
  }
  // The message of the PackError that building throws, or "" if it builds.
  std::string buildError(const std::string& manifest) {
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
  for (const BadCase& c : badCases()) {
    SCOPED_TRACE(c.label);
    const bool ownStub = c.manifest.rfind("# no stub", 0) == 0;
    const std::string message = buildError((ownStub ? "" : "stub = \"stub.exe\"\n") + c.manifest + "\n");
    ASSERT_FALSE(message.empty()) << "built without complaint";
    for (const std::string& mention : c.mentions) EXPECT_NE(message.find(mention), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
    EXPECT_FALSE(fs::exists(dir / "out.exe.qelpack-tmp"));
  }
}

TEST_F(PackerManifestErrors, BadStubsAreRefusedByName) {
  Bytes signedStub = readFileBytes(dir / "stub.exe");
  const PeLayout layout = parsePeLayout(signedStub, "stub");
  writeLe32(&signedStub[layout.dataDirectoryOffset + 36], 0x200);  // security directory size
  writeBytes(dir / "signed.exe", signedStub);
  writeFile(dir / "text.exe", std::string(200, 't'));
  fs::create_directory(dir / "folder.exe");
  // A package is not a stub: its records would mix with the new ones.
  writeFile(dir / "p.toml", "stub = \"stub.exe\"\n[[record]]\nkey = \"publicKey\"\nint = 1\n");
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
    const std::string message = buildError(std::string("stub = \"") + c.stub + "\"\n");
    EXPECT_NE(message.find("pkg.toml:1: stub"), std::string::npos) << message;
    EXPECT_NE(message.find(c.stub), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
  }
}

TEST_F(PackerManifestErrors, AFailedBuildLeavesAnEarlierOutputAlone) {
  writeFile(dir / "out.exe", "previous package");
  EXPECT_FALSE(buildError("stub = \"stub.exe\"\n[setup]\nprogram = \"absent.exe\"\n").empty());
  EXPECT_EQ(readFileBytes(dir / "out.exe"), toBytes("previous package"));
  EXPECT_TRUE(buildError("stub = \"stub.exe\"\n").empty());
  EXPECT_NE(readFileBytes(dir / "out.exe"), toBytes("previous package"));
}

TEST_F(PackerManifestErrors, ErrorCodesInEitherSpellingAndTheGeneralText) {
  // Accepted spellings, checked here beside the refused ones above.
  EXPECT_EQ(buildError(
                "stub = \"stub.exe\"\n[errmsg]\ngeneral = \"g\"\n1 = \"a\"\nerrmsg_0000002 = \"b\"\n9999999 = \"c\"\n"),
            "");
  EXPECT_NE(buildError("stub = \"stub.exe\"\n[errmsg]\n10000000 = \"too big\"\n"), "");
  EXPECT_NE(buildError("stub = \"stub.exe\"\n[errmsg]\ngeneral = \"g\"\nerrmsg_general = \"h\"\n"), "");
}

}  // namespace
