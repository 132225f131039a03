#pragma once
// The setup program's exit codes that a package maps to other codes of the
// launcher ("qelExitCodeMap"): pairs of little-endian uint32 (the setup
// program's code, the code to exit with), sorted by the first, each first
// value once. The packer writes it, the launcher reads it: one definition.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kExitCodeMapPairSize = 8;
// Bounds the record a launcher reads into its stack before trusting it.
constexpr size_t kMaxExitCodeMapPairs = 1024;

struct ExitCodeMapping {
  uint32_t from;
  uint32_t to;
};

// The payload for these pairs, sorted; the caller has refused duplicates.
std::vector<uint8_t> encodeExitCodeMap(std::vector<ExitCodeMapping> pairs);

// False for a payload that is empty, not whole pairs, longer than the bound,
// unsorted or with a code twice: a damaged record maps nothing.
bool exitCodeMapIsValid(const uint8_t* payload, size_t size);

// The code to exit with for `code`; unmapped codes pass unchanged. Only for a
// payload that exitCodeMapIsValid accepted.
uint32_t mapExitCode(const uint8_t* payload, size_t size, uint32_t code);
