// Writes the seed corpora of the fuzz targets with the packer's own encoders,
// the ones the package tests use: fuzz_seeds OUTDIR makes OUTDIR/<target>/.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/record_format.h"
#include "package/record_keys.h"
#include "packer/file_entry_writer.h"
#include "packer/ini_text.h"
#include "packer/package_builder.h"
#include "packer/record_encoder.h"
#include "trust/client_params.h"

namespace fs = std::filesystem;

namespace {

// Creates the directory and any parents before each file, so a target's folder appears with its
// first seed; the stream is a temporary, so the file is closed when the statement ends.
void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// Copies the characters byte for byte, with no terminating NUL.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes the first operand by value and appends to that copy, so the caller's buffers stay as they
// were.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both encodings of each payload.
void records(const fs::path& dir, const std::string& stem, const Bytes& payload) {
  // Each call makes two seeds from the same payload, named stem-stored and stem-deflate.
  write(dir, stem + "-stored", encodeRecord(payload, Compression::Stored));
  write(dir, stem + "-deflate", encodeRecord(payload, Compression::Deflate));
}

Bytes int32Payload(int32_t v) {
  Bytes b(4);
  writeLe32(b.data(), v);
  return b;
}

// A parameter file that matches the locator below.
Bytes parameterFile() {
  // Starts all zero, so the identity ends at its first NUL and every field not set below reads as
  // zero.
  Bytes f(kParameterFileSize, 0);
  const std::string identity = "Client Seven";
  std::copy(identity.begin(), identity.end(), f.begin() + kParamIdentityOffset);
  const uint8_t id[kParamKeyIdLength] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0xF1};
  std::copy(id, id + kParamKeyIdLength, f.begin() + kParamKeyIdOffset);
  // Component A declares 24 bits, so its field holds three bytes, 01 00 01; component B declares
  // 64 bits and gets eight bytes, C1 through C8.
  writeLe32(f.data() + kComponentAOffset, 24);
  f[kComponentAOffset + 4] = 1, f[kComponentAOffset + 6] = 1;
  writeLe32(f.data() + kComponentBOffset, 64);
  for (int i = 0; i < 8; ++i) f[size_t(kComponentBOffset + 4 + i)] = uint8_t(0xC1 + i);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
    return 2;
  }
  const fs::path out = argv[1];

  // A short line and then 3000 copies of one byte, which gives deflate a long run to shrink.
  const Bytes prose = text("hello, records\n" + std::string(3000, 'z'));
  records(out / "record", "text", prose);
  records(out / "record", "count", int32Payload(3));
  // The empty payload gives both encodings a record of zero bytes.
  records(out / "record", "empty", {});

  records(out / "file_entry", "plain", buildFileEntry("setup.exe", prose));
  records(out / "file_entry", "indexed", buildFileEntry("x.dat", text("data"), 2));
  records(out / "file_entry", "nested", buildFileEntry("sub\\deeper\\y.bin", {}, 0));

  records(out / "ini_text", "state",
          buildIniText("state", {{"title", "Test Setup Wizard"}, {"state1", "Creating the temporary directory"}}));
  records(out / "ini_text", "errmsg", buildIniText("errmsg", {{"errmsg_general", "failed"}, {"2", "no setup"}}));

  // The directory carries trailing spaces, which the locator parser strips.
  ClientLocatorItem client{"Client Seven", "0a1b2c3d4e5f60f1", "D:\\Apps\\Client   ", "007", ""};
  // Each client_params seed is a locator record followed directly by the parameter file; the two
  // seeds differ only in the record's compression.
  write(out / "client_params", "match",
        concat(encodeRecord(buildClientLocator(client), Compression::Stored), parameterFile()));
  write(out / "client_params", "deflate",
        concat(encodeRecord(buildClientLocator(client), Compression::Deflate), parameterFile()));

  // The PE target reads its input as the generator's choices: a few
  // patterns of different lengths start it off.
  for (size_t n : {16, 256, 2048}) {
    Bytes choices(n);
    // Byte i is i * 37 + n cut to 8 bits: for n = 16 the bytes run 16, 53, 90 and on, while for
    // 256 and 2048 the added n vanishes and only the lengths differ.
    for (size_t i = 0; i < n; ++i) choices[i] = uint8_t(i * 37 + n);
    write(out / "pe_resources", "choices-" + std::to_string(n), choices);
  }
  return 0;
}
