#include "packer/file_io.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "packer/pack_error.h"

namespace fs = std::filesystem;

Bytes readFileBytes(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw PackError("cannot read " + path + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read " + path + ": " + std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  if (uint64_t(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof())
    throw PackError("cannot read " + path + ": its size changed while it was read");
}

void writeFileAtomically(const std::string& path, const Bytes& bytes) {
  // Beside the target, so the rename stays on one volume and is atomic.
  const std::string temp = path + ".qelpack-tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw PackError("cannot write " + temp + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw PackError("cannot write " + temp + ": write error");
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw PackError("cannot write " + path + ": " + ec.message());
  }
}
