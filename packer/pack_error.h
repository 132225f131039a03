#pragma once
// The packer's single error currency: every failure becomes one PackError
// whose message names the file and the entry at fault. main() prints it and
// exits non-zero; nothing is written once one is thrown.
#include <stdexcept>
#include <string>

class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string& message) : std::runtime_error(message) {}
};
