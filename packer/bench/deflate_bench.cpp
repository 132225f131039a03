// Compares the deflate encoders on the inputs a package typically carries:
// prints the stream size and the best of a few timings for each.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "packer/file_io.h"
#include "packer/record_encoder.h"

namespace {

Bytes textLike(size_t size) {
  static const char* words[] = {"setup", "install",   "qelstub",   "package", "record", "the",     "of",   "data",
                                "error", "directory", "signature", "=",       "\r\n",   "[state]", "file", " "};
  std::mt19937 rng(1);
  Bytes out;
  while (out.size() < size) {
    const std::string w = words[rng() % 16];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(' ');
  }
  out.resize(size);
  return out;
}

Bytes noise(size_t size) {
  std::mt19937 rng(2);
  Bytes out(size);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// Code-like: repeated instruction-ish patterns with varying operands.
Bytes binaryLike(size_t size) {
  std::mt19937 rng(3);
  Bytes out;
  while (out.size() < size) {
    const uint8_t op[] = {0x55,
                          0x8b,
                          0xec,
                          0x83,
                          0xec,
                          uint8_t(rng() % 64),
                          0xe8,
                          uint8_t(rng()),
                          uint8_t(rng() % 4),
                          0x00,
                          0x00,
                          0x8b,
                          0x45,
                          uint8_t(rng() % 32 * 4),
                          0xc3};
    out.insert(out.end(), op, op + sizeof op);
    if (rng() % 5 == 0)
      for (int i = 0; i < 16; ++i) out.push_back(0);
  }
  out.resize(size);
  return out;
}

double bestSeconds(const Bytes& input, DeflateEncoder encoder, size_t& size) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    size = zlibCompress(input, encoder).size();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"text 1 MiB", textLike(1 << 20)},
      {"binary-like 4 MiB", binaryLike(4 << 20)},
      {"noise 1 MiB", noise(1 << 20)},
  };
  for (int i = 1; i < argc; ++i)
    inputs.emplace_back(std::filesystem::path(argv[i]).filename().string(), readFileBytes(argv[i]));

  std::printf("%-40s %12s %12s %10s %12s %10s\n", "input", "bytes", "zlib-9", "ms", "libdeflate12", "ms");
  size_t totalZlib = 0, totalDeflate = 0;
  double timeZlib = 0, timeDeflate = 0;
  for (const auto& [name, input] : inputs) {
    size_t zlibSize = 0, deflateSize = 0;
    const double zlibTime = bestSeconds(input, DeflateEncoder::Zlib9, zlibSize);
    const double deflateTime = bestSeconds(input, DeflateEncoder::Libdeflate12, deflateSize);
    std::printf("%-40s %12zu %12zu %10.1f %12zu %10.1f\n", name.c_str(), input.size(), zlibSize, zlibTime * 1000,
                deflateSize, deflateTime * 1000);
    totalZlib += zlibSize;
    totalDeflate += deflateSize;
    timeZlib += zlibTime;
    timeDeflate += deflateTime;
  }
  std::printf("%-40s %12s %12zu %10.1f %12zu %10.1f\n", "total", "", totalZlib, timeZlib * 1000, totalDeflate,
              timeDeflate * 1000);
  return 0;
}
