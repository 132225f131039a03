// The qelpack command line: exit codes, what each command prints, and that a
// failed build reports on stderr and writes nothing.
#include <gtest/gtest.h>

#include "packer_fixtures.h"

using namespace packer_fixtures;

namespace {

// The executable sits at the top of the build tree, two levels above us.
std::string qelpack() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "qelpack").string();
}

struct CliRun {
  int status;
  std::string output;
};

CliRun run(const std::string& arguments) {
  int status = 0;
  std::string output = runCommand(qelpack() + " " + arguments, &status);
  return {WEXITSTATUS(status), output};
}

TEST(PackerCli, BuildInspectVerify) {
  ASSERT_TRUE(fs::exists(qelpack())) << qelpack();
  ScratchDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  const KeyFiles other = makeRsaKey(dir, "other");
  writeFile(dir / "setup.exe", "setup");
  writeFile(dir / "pkg.toml",
            "[setup]\nprogram = \"setup.exe\"\narguments = \"/q\"\n[trust]\npublic_key = \"k.pub.pem\"\nsigning_key = "
            "\"k.pem\"\n");
  const std::string out = dir / "out.exe";

  CliRun build = run("build " + (dir / "pkg.toml") + " -o " + out + " --stub " + stubPath(StubKind::Pe32Plus));
  ASSERT_EQ(build.status, 0) << build.output;
  EXPECT_EQ(build.output, "");

  CliRun inspect = run("inspect " + out);
  EXPECT_EQ(inspect.status, 0);
  EXPECT_EQ(inspect.output,
            "PUBLICKEY 256 0\n"
            "QELDATACOUNT 4 0\n"
            "QELEXECUTABLE 23 0\n"
            "QELEXECUTABLESIGNATURE 128 0\n"
            "QELSTARTUP 3 0\n");

  const struct {
    std::string arguments;
    int status;
    const char* output;
  } verifies[] = {
      {"--public-key " + key.publicPem, 0, "QELEXECUTABLE passed\n"},
      {"--public-key " + other.publicPem, 1, "QELEXECUTABLE FAILED\n"},
      {"--public-key " + key.publicPem + " --signer-id 0123456789ABCDEF", 1, "QELEXECUTABLE FAILED\n"},
  };
  for (const auto& v : verifies) {
    CliRun verify = run("verify " + out + " " + v.arguments);
    EXPECT_EQ(verify.status, v.status) << v.arguments;
    EXPECT_EQ(verify.output, v.output) << v.arguments;
  }
}

// The launcher refuses every unsigned entry once a module is loaded: a
// package with a module and no signing key builds, with a warning; one with
// the key builds silently.
TEST(PackerCli, ModuleWithoutSigningKeyWarns) {
  ScratchDir dir;
  const KeyFiles key = makeRsaKey(dir, "k");
  writeFile(dir / "setup.exe", "setup");
  writeFile(dir / "mod.dll", "module");
  const std::string head =
      "[setup]\nprogram = \"setup.exe\"\n[trust]\nmodule = \"mod.dll\"\npublic_key = \"k.pub.pem\"\n";
  for (bool signed_ : {false, true}) {
    writeFile(dir / "pkg.toml", head + (signed_ ? "signing_key = \"k.pem\"\n" : ""));
    CliRun build =
        run("build " + (dir / "pkg.toml") + " -o " + (dir / "out.exe") + " --stub " + stubPath(StubKind::Pe32Plus));
    EXPECT_EQ(build.status, 0) << build.output;
    EXPECT_EQ(build.output.find("module without signing_key") != std::string::npos, !signed_) << build.output;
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
      {"pack", "subcommand"},
  };
  for (const auto& c : cases) {
    CliRun r = run(c.arguments);
    EXPECT_NE(r.status, 0) << c.arguments;
    EXPECT_NE(r.output.find(c.mentions), std::string::npos) << c.arguments << "\n" << r.output;
  }
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

}  // namespace
