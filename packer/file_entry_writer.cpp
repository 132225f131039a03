#include "packer/file_entry_writer.h"

#include <limits>

#include "package/record_format.h"
#include "packer/pack_error.h"

namespace {

// The entry's fields and name, with room for dataSize bytes after them when
// `withData`.
Bytes entryHead(const std::string& name, uint64_t dataSize, std::optional<int32_t> directoryIndex,
                bool withData = true) {
  if (name.empty()) throw PackError("file entry name is empty");
  // The launcher finds the end of the name by its NUL and tells the forms
  // apart by the name's first byte, so neither may be 0.
  if (name.find('\0') != std::string::npos) throw PackError("file entry name contains a NUL byte");
  const size_t headerSize = directoryIndex ? 13 : 8;
  const uint64_t total = headerSize + name.size() + 1 + dataSize;
  if (total > uint64_t(std::numeric_limits<int32_t>::max())) throw PackError("file entry '" + name + "' exceeds 2 GiB");

  Bytes entry(static_cast<size_t>(withData ? total : total - dataSize));
  writeLe32(entry.data(), int32_t(name.size() + 1));
  writeLe32(entry.data() + 4, int32_t(dataSize));
  if (directoryIndex) {
    entry[8] = 0;
    writeLe32(entry.data() + 9, *directoryIndex);
  }
  std::copy(name.begin(), name.end(), entry.begin() + headerSize);
  entry[headerSize + name.size()] = 0;
  return entry;
}

}  // namespace

Bytes buildFileEntryHead(const std::string& name, uint64_t dataSize, std::optional<int32_t> directoryIndex) {
  return entryHead(name, dataSize, directoryIndex, false);
}

Bytes buildFileEntry(const std::string& name, const Bytes& data, std::optional<int32_t> directoryIndex) {
  Bytes entry = entryHead(name, data.size(), directoryIndex);
  std::copy(data.begin(), data.end(), entry.end() - long(data.size()));
  return entry;
}

Bytes buildFileEntryFromFile(const std::string& name, const std::string& path, std::optional<int32_t> directoryIndex) {
  const uint64_t size = fileSizeOf(path);
  Bytes entry = entryHead(name, size, directoryIndex);
  readFileInto(path, entry.data() + entry.size() - size, size);
  return entry;
}
