#pragma once
// Whole-file reads and all-or-nothing writes. The only place that touches the
// file system's replace semantics, so a Windows build changes this file only.
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The file's bytes; PackError naming the path when it cannot be read.
Bytes readFileBytes(const std::string& path);

// The size of a regular file, without reading it; PackError naming the path.
uint64_t fileSizeOf(const std::string& path);

// Exactly `size` bytes of the file into `out`; PackError when the file cannot
// be read or its size is no longer `size`.
void readFileInto(const std::string& path, uint8_t* out, uint64_t size);

// Writes to a temporary file beside `path` ("<path>.qelpack-tmp") that only
// commit() renames over `path`, so `path` is never left half-written;
// destroyed before that, it removes the temporary file. PackError names the
// path.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(const uint8_t* data, size_t size);
  void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
  // Overwrites bytes already written.
  void writeAt(uint64_t offset, const uint8_t* data, size_t size);
  uint64_t size() const { return size_; }
  void commit();

 private:
  void fail(const std::string& what);
  std::string path_, temp_;
  std::fstream out_;
  uint64_t size_ = 0;
  bool committed_ = false;
};

// Scratch space beside `path` ("<path>.qelpack-spill") for bytes written in
// any order and read back later; removed when destroyed. Not thread-safe.
class SpillFile {
 public:
  explicit SpillFile(const std::string& besidePath);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // The offset the bytes went to.
  uint64_t append(const Bytes& bytes) { return append(bytes.data(), bytes.size()); }
  uint64_t append(const uint8_t* data, size_t size);
  uint64_t size() const { return size_; }
  // Reads `size` bytes from `offset`, handing them over in pieces.
  void read(uint64_t offset, uint64_t size, const std::function<void(const uint8_t*, size_t)>& take);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::fstream file_;
  uint64_t size_ = 0;
};
