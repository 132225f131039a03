#include "packer/file_entry_writer.h"

#include <limits>

#include "package/record_format.h"
#include "packer/pack_error.h"

Bytes buildFileEntry(const std::string& name, const Bytes& data, std::optional<int32_t> directoryIndex) {
  if (name.empty()) throw PackError("file entry name is empty");
  // The launcher finds the end of the name by its NUL and tells the forms
  // apart by the name's first byte, so neither may be 0.
  if (name.find('\0') != std::string::npos) throw PackError("file entry name contains a NUL byte");
  const size_t headerSize = directoryIndex ? 13 : 8;
  const size_t total = headerSize + name.size() + 1 + data.size();
  if (total > size_t(std::numeric_limits<int32_t>::max())) throw PackError("file entry '" + name + "' exceeds 2 GiB");

  Bytes entry(total);
  writeLe32(entry.data(), int32_t(name.size() + 1));
  writeLe32(entry.data() + 4, int32_t(data.size()));
  if (directoryIndex) {
    entry[8] = 0;
    writeLe32(entry.data() + 9, *directoryIndex);
  }
  std::copy(name.begin(), name.end(), entry.begin() + headerSize);
  entry[headerSize + name.size()] = 0;
  std::copy(data.begin(), data.end(), entry.begin() + headerSize + name.size() + 1);
  return entry;
}
