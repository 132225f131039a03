#pragma once
// Builds file entry payloads: int32 nameLength (name + NUL), int32 dataSize,
// [0x00, int32 directoryIndex], name, NUL, data.
#include <optional>
#include <string>

#include "packer/file_io.h"

// PackError when the name is empty or holds a NUL, or the entry would not fit
// the int32 size fields.
Bytes buildFileEntry(const std::string& name, const Bytes& data, std::optional<int32_t> directoryIndex = std::nullopt);

// The entry's fields and name alone, for `dataSize` bytes of data that follow
// them; the same checks as buildFileEntry.
Bytes buildFileEntryHead(const std::string& name, uint64_t dataSize,
                         std::optional<int32_t> directoryIndex = std::nullopt);

// The same entry with the data read from `path` straight into place. The
// file's size is checked before any byte is read: a file the entry cannot
// hold is refused at once.
Bytes buildFileEntryFromFile(const std::string& name, const std::string& path,
                             std::optional<int32_t> directoryIndex = std::nullopt);
