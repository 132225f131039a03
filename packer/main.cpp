// qelpack: builds, inspects, extracts and verifies qelstub packages.
// Exit codes: 0 done, 1 an error in the inputs (or, for verify, a failed
// signature), 2 a usage error (or, for verify, an unreadable package).
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "packer/file_io.h"
#include "packer/pack_error.h"
#include "packer/package_builder.h"
#include "packer/package_reader.h"
#include "packer/package_view.h"
#include "packer/signing.h"
#include "packer/text_encoding.h"
#include "trust/package_key_id.h"

namespace {

// Every value main returns is one of these three.
constexpr int kExitDone = 0;
constexpr int kExitInputs = 1;
constexpr int kExitUsage = 2;
// These are also the names unknownCommand accepts and the ones it suggests near matches from.
const char* const kCommands[] = {"build", "inspect", "extract", "verify"};

// Set by --quiet during parsing; printWarning reads it at call time, so warnings issued later
// honour it.
bool quiet = false;

void printWarning(const std::string& text) {
  if (!quiet) std::cerr << "qelpack: warning: " << text << '\n';
}

// Below 10 KiB the size is shown in bytes, below 10 MiB in KiB, and above that in MiB: 20480
// prints as "20.0 KiB".
std::string size(uint64_t bytes) {
  char text[32];
  if (bytes < 10 * 1024)
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 10 * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024 * 1024));
  return text;
}

// CLI11 would call "pack" an extra positional argument; name it as a command.
int unknownCommand(int argc, char** argv) {
  // The first word that does not start with '-' decides: a known command returns 0 and leaves
  // parsing to CLI11, and any other word is reported as an unknown command.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] == '-') continue;
    if (std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands)) return 0;
    std::cerr << "qelpack: unknown command '" << word << "'";
    if (auto near = closestName(word, kCommands)) std::cerr << " (did you mean '" << *near << "'?)";
    std::cerr << "; the commands are build, inspect, extract and verify (see qelpack --help)\n";
    return kExitUsage;
  }
  return 0;
}

std::optional<int> codepageOption(int codepage) {
  // 0 is the option's default, meaning no code page was given.
  if (codepage == 0) return std::nullopt;
  if (!isSupportedCodepage(codepage))
    throw PackError("--codepage " + std::to_string(codepage) + ": not a code page qelpack knows");
  return codepage;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "qelpack: builds qelstub installation packages\n\nExit codes: 0 done, 1 an error in the inputs "
      "(verify: a signature failed), 2 a usage error (verify: the package cannot be read)."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "qelpack " QELPACK_VERSION);
  bool verbose = false;
  app.add_flag("-q,--quiet", quiet, "Print errors only");
  app.add_flag("-v,--verbose", verbose, "Also list the package's records after a build");

  std::string manifest, output, stub;
  bool werror = false;
  CLI::App* build = app.add_subcommand("build", "Write a package from a manifest");
  build->add_option("manifest", manifest, "The manifest (TOML)")->required();
  build->add_option("-o,--output", output, "The package to write")->required();
  build->add_option("--stub", stub, "The stub executable; overrides the manifest's 'stub'");
  int level = kDefaultLevel;
  build
      ->add_option("--level", level,
                   "Compression level, default 10: 1-9 zlib (1 fastest), 10-12 libdeflate (smaller package, "
                   "more CPU; 12 smallest)")
      ->check(CLI::Range(kMinLevel, kMaxLevel));
  build->add_flag("--werror", werror, "Treat warnings as errors: write nothing if there is one");
  bool fixture = false;
  build->add_flag("--test-fixture", fixture,
                  "The output is a test program that carries records, not a package: allow a missing [setup] and a "
                  "[trust] without signing_key");

  std::string package;
  bool json = false;
  int codepage = 0;
  CLI::App* inspect = app.add_subcommand("inspect", "Show what the package holds");
  inspect->add_option("package", package, "The package executable")->required();
  bool recordList = false;
  inspect->add_flag("--json", json, "Print JSON for scripts");
  inspect->add_flag("--records", recordList, "List the raw records: key, size, compressed size (0 = stored)");
  inspect->add_option("--codepage", codepage, "The package's code page, to show its texts as UTF-8");

  std::string folder;
  CLI::App* extract = app.add_subcommand("extract", "Write the package's files and texts into a new folder");
  extract->add_option("package", package, "The package executable")->required();
  extract->add_option("-o,--output", folder, "The folder to create (new or empty)")->required();
  extract->add_option("--codepage", codepage, "The package's code page, for names that are not ASCII");

  std::string publicKey, signerId = kPackageKeyIdentifier;
  CLI::App* verify = app.add_subcommand("verify", "Check every entry signature offline");
  verify->add_option("package", package, "The package executable")->required();
  verify->add_option("--public-key", publicKey, "The RSA public key (PEM); default: the key the package carries");
  // CLI11 takes an empty string from a validator as success and shows any other string as the
  // error.
  verify->add_option("--signer-id", signerId, "The 16-character signer identifier")->check([](const std::string& id) {
    return id.size() == 16 ? std::string() : "must have 16 characters";
  });
  // fallthrough passes options a subcommand does not know, such as -q given after "build", on to
  // the top-level app.
  for (CLI::App* command : {build, inspect, extract, verify}) command->fallthrough();

  // This runs before parse so that a stray word is reported as an unknown command rather than as
  // an extra positional argument.
  if (const int status = unknownCommand(argc, argv)) return status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int shown = app.exit(e);
    // app.exit prints help, version or the error; it returns 0 only for help and version, and
    // every real parse error becomes exit 2.
    return shown == 0 ? kExitDone : kExitUsage;
  }

  try {
    if (*build) {
      const auto start = std::chrono::steady_clock::now();
      BuildOptions options;
      options.level = level;
      options.warningsAreErrors = werror;
      options.testFixture = fixture;
      // With --werror a warning must still appear under --quiet because it stops the build;
      // otherwise printWarning drops it when quiet is set.
      options.warn =
          werror ? [](const std::string& text) { std::cerr << "qelpack: warning: " << text << '\n'; } : printWarning;
      const BuildSummary s = buildPackageFile(manifest, output, stub, options);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!quiet) {
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", seconds);
        std::cout << "qelpack: wrote " << output << ": setup program and " << s.dataFiles << " data file"
                  << (s.dataFiles == 1 ? "" : "s") << " in " << s.directories << " folder"
                  << (s.directories == 1 ? "" : "s") << ", " << s.records << " records; " << size(s.inputBytes)
                  << " in, " << size(s.packageBytes) << " package, " << time << '\n';
      }
      // The verbose listing reads the written file back, so it shows what actually reached the
      // disk.
      if (verbose)
        for (const std::string& line : inspectLines(readFileBytes(output), output)) std::cout << "  " << line << '\n';
      return kExitDone;
    }
    if (*verify) {
      Bytes image;
      std::vector<EntryCheck> checks;
      std::optional<Bytes> carried;
      // For verify, failing to read the package or the key it carries gives exit 2, not the 1 the
      // other commands give for input errors.
      try {
        image = readFileBytes(package);
        carried = packagePublicKey(image, package);
      } catch (const PackError& e) {
        std::cerr << "qelpack: " << e.what() << '\n';
        return kExitUsage;
      }
      bool allPassed = true;
      // The keys are compared only when --public-key was given and the package carries a key.
      if (!publicKey.empty() && carried) {
        bool same = false;
        try {
          same = publicKeyRecord(publicKey) == *carried;
        } catch (const PackError&) {
          same = false;  // not a 1024-bit key: it cannot be the package's
        }
        if (!same) {
          std::cout << "PUBLICKEY differs from --public-key\n";
          allPassed = false;
        }
      }
      for (const EntryCheck& check : verifyPackage(image, package, publicKey, signerId)) {
        std::cout << check.key << ' ' << outcomeText(check.outcome) << '\n';
        // Every check is printed; a failure does not stop the loop, it only clears allPassed.
        allPassed = allPassed && check.outcome == EntryCheck::Passed;
      }
      return allPassed ? kExitDone : kExitInputs;
    }
    // The option is checked before the package is read, so a bad --codepage is reported without
    // touching the file.
    const std::optional<int> cp = codepageOption(codepage);
    const Bytes image = readFileBytes(package);
    // --records lists the raw records straight from the bytes, without building a PackageView.
    if (*inspect && recordList) {
      for (const std::string& line : inspectLines(image, package)) std::cout << line << '\n';
      return kExitDone;
    }
    const PackageView view = readPackageView(image, package);
    if (*inspect) {
      if (json)
        std::cout << describePackageJson(view, cp) << '\n';
      else
        for (const std::string& line : describePackage(view, cp)) std::cout << line << '\n';
      return kExitDone;
    }
    // Only extract can be left at this point, since require_subcommand(1) guarantees that exactly
    // one command was parsed.
    const size_t written = extractPackage(view, folder, cp);
    if (!quiet) std::cout << "qelpack: extracted " << written << " files and package.toml into " << folder << '\n';
    return kExitDone;
  } catch (const std::exception& e) {
    std::cerr << "qelpack: " << e.what() << '\n';
    return kExitInputs;
  }
}
