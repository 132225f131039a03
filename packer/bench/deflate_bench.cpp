// Compares the compression levels on the inputs a package typically carries:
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

// Words are drawn with a fixed seed, each followed by a space, so every run compresses the same
// bytes; the resize cuts the last word off at exactly `size`.
Bytes textLike(size_t size) {
  static const char* words[] = {"setup", "install",   "qelstub",   "package", "record", "the",     "of",   "data",
                                "error", "directory", "signature", "=",       "\r\n",   "[state]", "file", " "};
  std::mt19937 rng(1);
  Bytes out;
  while (out.size() < size) {
    // 16 is the number of entries in words, so rng() % 16 picks any of them.
    const std::string w = words[rng() % 16];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(' ');
  }
  out.resize(size);
  return out;
}

// Seeded uniform bytes leave deflate nothing to find, so this row shows what each level costs when
// compression gains nothing.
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
  // Each pass appends one 15-byte pattern and, about one time in five, 16 zero bytes; the resize
  // trims the final pass to `size`.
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

// The best of three runs leaves out one-off delays; `size` receives the compressed size from the
// last run.
double bestSeconds(const Bytes& input, int level, size_t& size) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    size = zlibCompress(input, level).size();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

// The three generated inputs always come first, then each file named on the command line, labelled
// by its file name alone.
int main(int argc, char** argv) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"text 1 MiB", textLike(1 << 20)},
      {"binary-like 4 MiB", binaryLike(4 << 20)},
      {"noise 1 MiB", noise(1 << 20)},
  };
  for (int i = 1; i < argc; ++i)
    inputs.emplace_back(std::filesystem::path(argv[i]).filename().string(), readFileBytes(argv[i]));

  // One size column and one time column per level, in this order.
  const int levels[] = {1, 6, 9, 12};
  std::printf("%-32s %12s", "input", "bytes");
  // The header is padded to the row widths: " %10s%-2d" takes 13 characters like " %12zu", and "
  // %8s" takes 9 like " %8.1f".
  for (int level : levels) std::printf(" %10s%-2d %8s", "level ", level, "ms");
  std::printf("\n");
  for (const auto& [name, input] : inputs) {
    std::printf("%-32s %12zu", name.c_str(), input.size());
    for (int level : levels) {
      size_t size = 0;
      const double seconds = bestSeconds(input, level, size);
      // Seconds are scaled to milliseconds for the ms column.
      std::printf(" %12zu %8.1f", size, seconds * 1000);
    }
    std::printf("\n");
  }
  return 0;
}
