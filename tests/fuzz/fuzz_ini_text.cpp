// INI text records. The stub reads the record into a block of its declared
// size and hands the bytes to the platform's INI reader, which looks values up
// in that same block; the packer writes the texts. Both halves here: the read
// into the block, and the writer's promise that no key or value can add a line
// (and so a key) of its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/record_format.h"
#include "packer/ini_text.h"
#include "packer/pack_error.h"

namespace {

constexpr int32_t kLargestText = 1 << 22;

void readLikeTheStub(const uint8_t* data, size_t size) {
  const int32_t declared = recordDeclaredSize(data, size);
  if (declared <= 0 || declared > kLargestText) return;
  std::vector<uint8_t> block(static_cast<size_t>(declared));
  decodeRecord(data, size, block.data(), declared);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    out.push_back(text.substr(start, at - start));
  if (start != text.size()) std::abort();  // every line ends in CR LF
  return out;
}

void writeAndSplit(FuzzedDataProvider& in) {
  // The packer writes its two sections by their fixed names.
  const std::string section = in.ConsumeBool() ? "state" : "errmsg";
  IniValues values;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < count; ++i) {
    std::string key = in.ConsumeRandomLengthString(24);
    std::string value = in.ConsumeRandomLengthString(64);
    values.emplace_back(std::move(key), std::move(value));
  }
  Bytes text;
  try {
    text = buildIniText(section, values);
  } catch (const PackError&) {
    return;
  }
  const std::vector<std::string> got = lines(std::string(text.begin(), text.end()));
  if (got.size() != values.size() + 1) std::abort();
  for (size_t i = 0; i < values.size(); ++i)
    if (got[i + 1] != values[i].first + "=" + values[i].second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readLikeTheStub(data, size);
  FuzzedDataProvider in(data, size);
  writeAndSplit(in);
  return 0;
}
