/*
 * Reads input files whole or straight into a caller's buffer, and writes output through files
 * beside the target. AtomicFileWriter streams into "<path>.qelpack-tmp", and only commit() renames
 * that file over the target; SpillFile holds scratch bytes that are read back later in bounded
 * pieces. Every failure throws PackError naming the path. A writer that fails or is destroyed
 * uncommitted removes its temporary file, and a spill file is removed whenever it is destroyed.
 */
#include "packer/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "packer/pack_error.h"

namespace fs = std::filesystem;

Bytes readFileBytes(const std::string& path) {
  std::error_code ec;
  // A directory is checked first so that it gets its own message; the error_code form keeps a
  // failed check from throwing.
  if (fs::is_directory(path, ec)) throw PackError("cannot read " + path + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read " + path + ": " + std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() marks a read error, because reaching the end of the file is how the iterator read
  // finishes.
  if (in.bad()) throw PackError("cannot read " + path + ": read error");
  return bytes;
}

uint64_t fileSizeOf(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw PackError("cannot read " + path + ": is a directory");
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw PackError("cannot read " + path + ": " + ec.message());
  return uint64_t(size);
}

void readFileInto(const std::string& path, uint8_t* out, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read " + path + ": " + std::strerror(errno));
  in.read(reinterpret_cast<char*>(out), std::streamsize(size));
  // A short gcount catches a file that shrank after fileSizeOf, and the peek catches one that
  // grew.
  if (uint64_t(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof())
    throw PackError("cannot read " + path + ": its size changed while it was read");
}

// Beside the target, so the rename stays on one volume and is atomic.
AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path), temp_(path + ".qelpack-tmp") {
  // trunc empties any temporary file left at this name before writing starts.
  out_.open(temp_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!out_) throw PackError("cannot write " + temp_ + ": " + std::strerror(errno));
}

AtomicFileWriter::~AtomicFileWriter() {
  // Once committed, the temporary file has already become the target, so nothing is removed.
  if (committed_) return;
  out_.close();
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

void AtomicFileWriter::fail(const std::string& what) {
  // The stream is closed before the remove so that the file is not still held open when it is
  // deleted.
  out_.close();
  std::error_code ignored;
  fs::remove(temp_, ignored);
  throw PackError(what);
}

void AtomicFileWriter::write(const uint8_t* data, size_t size) {
  out_.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  if (!out_) fail("cannot write " + temp_ + ": write error");
  // size_ counts appended bytes only; writeAt overwrites bytes inside them and leaves it
  // unchanged.
  size_ += size;
}

void AtomicFileWriter::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
  out_.seekp(std::streamoff(offset));
  out_.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  // Seeking back to the end lets later write() calls keep appending after an overwrite.
  out_.seekp(0, std::ios::end);
  if (!out_) fail("cannot write " + temp_ + ": write error");
}

void AtomicFileWriter::commit() {
  out_.close();
  // close() flushes, and a failed flush shows in the stream's state, so the rename is never
  // reached with incomplete data.
  if (!out_) fail("cannot write " + temp_ + ": write error");
  std::error_code ec;
  fs::rename(temp_, path_, ec);
  if (ec) fail("cannot write " + path_ + ": " + ec.message());
  committed_ = true;
}

SpillFile::SpillFile(const std::string& besidePath) : path_(besidePath + ".qelpack-spill") {
  file_.open(path_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!file_) throw PackError("cannot write " + path_ + ": " + std::strerror(errno));
}

SpillFile::~SpillFile() {
  file_.close();
  std::error_code ignored;
  fs::remove(path_, ignored);
}

uint64_t SpillFile::append(const uint8_t* data, size_t size) {
  // Writing starts at the tracked end, not at whatever position the last read left on the shared
  // stream.
  const uint64_t at = size_;
  file_.seekp(std::streamoff(at));
  file_.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  if (!file_) throw PackError("cannot write " + path_ + ": write error");
  size_ += size;
  return at;
}

void SpillFile::read(uint64_t offset, uint64_t size, const std::function<void(const uint8_t*, size_t)>& take) {
  if (offset + size > size_) throw PackError("cannot read " + path_ + ": past its end");
  // Pending appends are flushed so that the read sees them.
  file_.flush();
  file_.seekg(std::streamoff(offset));
  // The buffer is at most 1 MiB, so a 3 MiB read hands over three pieces of 1 MiB each.
  Bytes chunk(std::min<uint64_t>(size, 1 << 20));
  while (size > 0) {
    const size_t n = size_t(std::min<uint64_t>(size, chunk.size()));
    file_.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(n));
    if (!file_) throw PackError("cannot read " + path_ + ": read error");
    take(chunk.data(), n);
    size -= n;
  }
}
