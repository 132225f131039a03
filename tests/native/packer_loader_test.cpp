// The written resource tree as a Windows loader sees it: a probe program,
// packed with many records, looks each key up with FindResourceExA under
// wine64, exactly as the launcher's record store does.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "packer/package_builder.h"
#include "packer_fixtures.h"

using namespace packer_fixtures;

namespace {

const char* const kWine = "/usr/lib/wine/wine64";

const char* const kProbeSource = R"(#include <windows.h>
#include <stdio.h>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    HRSRC r = FindResourceExA(NULL, "QEL", argv[i], 0);
    if (!r) { printf("%s missing\n", argv[i]); continue; }
    const int* p = (const int*)LockResource(LoadResource(NULL, r));
    printf("%s %lu %d %d\n", argv[i], (unsigned long)SizeofResource(NULL, r), p[0], p[1]);
  }
  printf("version %s\n", FindResourceA(NULL, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)) ? "found" : "missing");
  return 0;
}
)";

TEST(PackerLoader, EveryRecordIsFoundByItsKeyInAnyCase) {
  ASSERT_TRUE(fs::exists(kWine)) << "wine64 is missing: run scripts/bootstrap.sh";
  ScratchDir dir;
  writeFile(dir / "probe.c", kProbeSource);
  writeFile(dir / "probe.rc", "1 VERSIONINFO\nFILEVERSION 1,0,0,0\nBEGIN\nEND\n");
  int status = 0;
  const std::string log = runCommand("cd " + dir.path().string() +
                                         " && x86_64-w64-mingw32-windres probe.rc -O coff -o probe.res.o"
                                         " && x86_64-w64-mingw32-gcc -s -o probe.exe probe.c probe.res.o",
                                     &status);
  ASSERT_EQ(status, 0) << log;

  // Enough names that the loader's binary search takes many steps, with
  // digits, '_' and lower case, whose order depends on upper-casing.
  std::ostringstream manifest;
  manifest << "stub = \"probe.exe\"\n[setup]\nprogram = \"probe.c\"\n";
  std::vector<std::pair<std::string, int>> keys;  // key, payload size
  for (int i = 0; i < 120; ++i) {
    const std::string data = std::string(size_t(i), 'x');
    writeFile(dir / ("f" + std::to_string(i)), data);
    manifest << "[[file]]\nsource = \"f" << i << "\"\n";
  }
  for (const char* extra : {"a_b", "aab", "A1", "zeta", "qelData", "qelData000000"}) {
    manifest << "[[record]]\nkey = \"" << extra << "\"\ntext = \"" << extra << "\"\n";
    keys.emplace_back(extra, int(std::string(extra).size()));
  }
  writeFile(dir / "pkg.toml", manifest.str());
  buildPackageFile(dir / "pkg.toml", dir / "out.exe");

  std::string arguments;
  for (const auto& [key, size] : keys) arguments += " " + key;
  for (int i = 0; i < 120; i += 7) {
    char key[32];
    std::snprintf(key, sizeof key, i % 2 ? "qelData%05d" : "QELDATA%05d", i);
    arguments += std::string(" ") + key;
  }
  arguments += " qelDataCount qelDir00000 qelData00120";

  // Through the project's runner: its prefix and its one X server.
  const std::string runner = std::string(QEL_SOURCE_DIR) + "/scripts/wine-run.sh";
  const std::string output = runCommand(runner + " " + (dir / "out.exe") + arguments + " | tr -d '\\r'", &status);
  ASSERT_EQ(status, 0) << output;

  // "KEY resourceSize uncompressedSize compressedSize" or "KEY missing".
  std::map<std::string, std::string> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) found[line.substr(0, space)] = line.substr(space + 1);
  }
  for (const auto& [key, size] : keys)
    EXPECT_EQ(found[key], std::to_string(8 + size) + " " + std::to_string(size) + " 0") << key;
  for (int i = 0; i < 120; i += 7) {
    char key[32];
    std::snprintf(key, sizeof key, i % 2 ? "qelData%05d" : "QELDATA%05d", i);
    // A plain entry of "f<i>" and i bytes: 8 + name + NUL + data.
    const int entrySize = 8 + int(std::to_string(i).size()) + 2 + i;
    std::istringstream fields(found[key]);
    int resourceSize = 0, uncompressed = -1;
    fields >> resourceSize >> uncompressed;
    EXPECT_EQ(uncompressed, entrySize) << key << ": " << found[key];
  }
  EXPECT_EQ(found["qelDataCount"], "12 4 0");
  EXPECT_EQ(found["qelDir00000"], "missing");
  EXPECT_EQ(found["qelData00120"], "missing");
  EXPECT_EQ(found["version"], "found");
}

}  // namespace
