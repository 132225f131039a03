// File entries: a record decoded as extractFileEntry does, then parsed, its
// name checked and joined, and the progress of its chunks computed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "package/file_entry.h"
#include "package/record_format.h"

namespace {

constexpr int32_t kLargestEntry = 1 << 24;
constexpr int32_t kChunk = 65536;

void checkEntry(const uint8_t* entry, int32_t size) {
  FileEntryView view;
  if (!parseFileEntry(entry, size, view)) return;
  // Everything the view names lies inside the entry.
  const auto* name = reinterpret_cast<const uint8_t*>(view.name);
  if (name < entry + 8 || name + view.nameLength > entry + size) std::abort();
  if (std::memchr(view.name, '\0', size_t(view.nameLength)) == nullptr) std::abort();
  if (view.dataSize > 0 && (view.data < entry || view.data + view.dataSize > entry + size)) std::abort();

  if (isSafeRelativePath(view.name)) {
    char path[kPathCapacity];
    if (joinEntryPath(path, "data\\sub", view.name) && std::strlen(path) >= size_t(kPathCapacity)) std::abort();
  }
  // The progress of the extraction loop ends at exactly 10000.
  if (view.dataSize > 0) {
    uint32_t last = 0;
    for (int64_t written = 0; written < view.dataSize;) {
      written += std::min<int64_t>(kChunk, view.dataSize - written);
      const uint32_t step = perTenThousand(int32_t(written), view.dataSize);
      if (step < last || step > 10000) std::abort();
      last = step;
      if (written > 64 * int64_t(kChunk)) break;  // the rest is the same arithmetic
    }
    if (perTenThousand(view.dataSize, view.dataSize) != 10000) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as a whole record, as the stub reads "qelData%05d".
  const int32_t declared = recordDeclaredSize(data, size);
  if (declared > 0 && declared <= kLargestEntry) {
    std::vector<uint8_t> entry(static_cast<size_t>(declared));
    if (decodeRecord(data, size, entry.data(), declared)) checkEntry(entry.data(), declared);
  }
  // And the bytes as an entry payload, for depth without a record header.
  if (size <= size_t(INT32_MAX)) {
    std::vector<uint8_t> copy(data, data + size);  // exact size: ASan sees any overrun
    checkEntry(copy.data(), int32_t(size));
  }
  return 0;
}
