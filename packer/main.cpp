// qelpack: builds, inspects and verifies qelstub packages.
#include <CLI/CLI.hpp>

#include <iostream>

#include "packer/file_io.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/package_reader.h"
#include "trust/package_key_id.h"

int main(int argc, char** argv) {
  CLI::App app{"qelpack: builds qelstub installation packages"};
  app.require_subcommand(1);

  std::string manifest, output, stub;
  CLI::App* build = app.add_subcommand("build", "Write a package from a manifest");
  build->add_option("manifest", manifest, "The manifest (TOML)")->required();
  build->add_option("-o,--output", output, "The package to write")->required();
  build->add_option("--stub", stub, "The stub executable; overrides the manifest's 'stub'");
  int level = kDefaultLevel;
  build->add_option("--level", level, "Compression level: 1 fastest, 12 smallest package")
      ->check(CLI::Range(kMinLevel, kMaxLevel));

  std::string package;
  CLI::App* inspect = app.add_subcommand("inspect", "List the package's records");
  inspect->add_option("package", package, "The package executable")->required();

  std::string publicKey, signerId = kPackageKeyIdentifier;
  CLI::App* verify = app.add_subcommand("verify", "Check every entry signature offline");
  verify->add_option("package", package, "The package executable")->required();
  verify->add_option("--public-key", publicKey, "The RSA public key (PEM)")->required();
  verify->add_option("--signer-id", signerId, "The 16-character signer identifier")->check([](const std::string& id) {
    return id.size() == 16 ? std::string() : "must have 16 characters";
  });

  CLI11_PARSE(app, argc, argv);

  try {
    if (*build) {
      buildPackageFile(manifest, output, stub, level);
      return 0;
    }
    const Bytes image = readFileBytes(package);
    if (*inspect) {
      for (const std::string& line : inspectLines(image, package)) std::cout << line << '\n';
      return 0;
    }
    bool allPassed = true;
    for (const EntryCheck& check : verifyPackage(image, package, publicKey, signerId)) {
      std::cout << check.key << ' ' << outcomeText(check.outcome) << '\n';
      allPassed = allPassed && check.outcome == EntryCheck::Passed;
    }
    return allPassed ? 0 : 1;
  } catch (const PackError& e) {
    std::cerr << "qelpack: " << e.what() << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "qelpack: " << e.what() << '\n';
    return 1;
  }
}
